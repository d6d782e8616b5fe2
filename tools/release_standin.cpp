// A release server on loopback for tests, benchmarks and the demo. It serves
// {prefix}/latest/manifest.json and {prefix}/{version}/{file}, either from a folder laid
// out the same way or from a release described on the command line, and can misbehave
// on chosen paths. It prints the port it bound as its first line on standard output.
//
//   release-standin [--root DIR] [--prefix /releases]
//                   [--release VERSION --asset NAME=FILE ...]
//                   [--status PATH=CODE] [--redirect PATH=LOCATION]
//                   [--oversize PATH=BYTES] [--oversize-chunked PATH=BYTES]
//                   [--truncate PATH=BYTES] [--slow PATH=MILLISECONDS]
//                   [--log FILE] [--exit-on-stdin-eof]
//
// PATH is the full request path (with the prefix). --truncate declares the full length
// and closes the connection after BYTES; --slow delays the body after the headers.

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sha256.hpp"

namespace {

// Command-line choices; each per-path map is keyed by the full request path, prefix included, and
// when several maps name one path handle() applies the first in its fixed order.
struct Settings {
  std::optional<std::string> root;
  std::string prefix = "/releases";
  std::optional<std::string> release;
  std::vector<std::pair<std::string, std::string>> assets;  // name, local file
  std::map<std::string, int> status;
  std::map<std::string, std::string> redirect;
  // Byte counts for filler bodies of 'x', served whether or not the path has content; oversize
  // declares a Content-Length, oversize_chunked does not.
  std::map<std::string, std::size_t> oversize;
  std::map<std::string, std::size_t> oversize_chunked;
  std::map<std::string, std::size_t> truncate;
  std::map<std::string, int> slow;
  std::optional<std::string> log;
  bool exit_on_stdin_eof = false;
};

// Prints the problem and exits with status 2, so a bad invocation never reaches binding.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "release-standin: " << problem << "\n";
  std::exit(2);
}

// Splits at the last '=', so the path may contain '=' but the value may not: "a=b=c" gives path
// "a=b" and value "c".
std::pair<std::string, std::string> split_setting(const std::string& text) {
  const auto equals = text.rfind('=');
  if (equals == std::string::npos) usage("expected PATH=VALUE, got " + text);
  return {text.substr(0, equals), text.substr(equals + 1)};
}

// Every option but --exit-on-stdin-eof consumes the next argument before its name is checked, so
// "--bogus x" reports an unknown option while a trailing "--bogus" reports a missing value.
// Repeating a per-path option keeps the last value; repeated --asset entries all stay.
Settings parse_arguments(int argc, char** argv) {
  Settings settings;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--exit-on-stdin-eof") {
      settings.exit_on_stdin_eof = true;
      continue;
    }
    if (index + 1 >= argc) usage("missing value for " + option);
    const std::string value = argv[++index];
    if (option == "--root")
      settings.root = value;
    else if (option == "--prefix")
      settings.prefix = value;
    else if (option == "--release")
      settings.release = value;
    else if (option == "--log")
      settings.log = value;
    else if (option == "--asset")
      settings.assets.push_back(split_setting(value));
    else {
      const auto [path, setting] = split_setting(value);
      if (option == "--status")
        settings.status[path] = std::stoi(setting);
      else if (option == "--redirect")
        settings.redirect[path] = setting;
      else if (option == "--oversize")
        settings.oversize[path] = std::stoull(setting);
      else if (option == "--oversize-chunked")
        settings.oversize_chunked[path] = std::stoull(setting);
      else if (option == "--truncate")
        settings.truncate[path] = std::stoull(setting);
      else if (option == "--slow")
        settings.slow[path] = std::stoi(setting);
      else
        usage("unknown option " + option);
    }
  }
  return settings;
}

// Reads in binary so the served bytes and their digest match the file exactly; nullopt when it
// cannot be opened.
std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ReleaseServer {
 public:
  // The release table is built once, before the server starts, so handle() only reads served_.
  explicit ReleaseServer(Settings settings) : settings_(std::move(settings)) { describe_release(); }

  // Status, redirect and both filler options apply before any lookup, so they work on paths with
  // no content; truncate and slow need content and otherwise end in the 404.
  void handle(const httplib::Request& request, httplib::Response& response) {
    record(request);
    const std::string& path = request.path;
    if (auto found = settings_.status.find(path); found != settings_.status.end()) {
      response.status = found->second;
      response.set_content("status " + std::to_string(found->second) + "\n", "text/plain");
      return;
    }
    if (auto found = settings_.redirect.find(path); found != settings_.redirect.end()) {
      response.set_redirect(found->second);
      return;
    }
    if (auto found = settings_.oversize.find(path); found != settings_.oversize.end())
      return serve_filler(response, found->second, Length::declared);
    if (auto found = settings_.oversize_chunked.find(path); found != settings_.oversize_chunked.end())
      return serve_filler(response, found->second, Length::chunked);
    const auto content = lookup(path);
    if (!content) {
      response.status = 404;
      response.set_content("not found\n", "text/plain");
      return;
    }
    if (auto found = settings_.truncate.find(path); found != settings_.truncate.end())
      return serve_truncated(response, *content, found->second);
    if (auto found = settings_.slow.find(path); found != settings_.slow.end())
      return serve_slowly(response, *content, found->second);
    response.set_content(*content, "application/octet-stream");
  }

 private:
  enum class Length { declared, chunked };

  // Builds the manifest and asset table for a release given on the command line.
  void describe_release() {
    // Without --release the --asset entries are ignored and everything comes from --root.
    if (!settings_.release) return;
    nlohmann::json assets = nlohmann::json::array();
    for (const auto& [name, file] : settings_.assets) {
      const auto bytes = read_whole(file);
      if (!bytes) usage("cannot read " + file);
      assets.push_back({{"file", name},
                        {"bytes", bytes->size()},
                        {"sha256", mirelo::support::to_hex(mirelo::support::sha256(*bytes))}});
      // Each asset is stored under prefix/VERSION/name with exactly the bytes whose length and
      // SHA-256 hex went into the manifest.
      served_[settings_.prefix + "/" + *settings_.release + "/" + name] = *bytes;
    }
    const nlohmann::json manifest = {{"version", *settings_.release}, {"assets", assets}};
    served_[settings_.prefix + "/latest/manifest.json"] = manifest.dump();
  }

  // Entries from the command-line release win over a file at the same path under --root.
  std::optional<std::string> lookup(const std::string& path) const {
    if (auto found = served_.find(path); found != served_.end()) return found->second;
    // With prefix /releases, /releases/x/y reads ROOT/x/y; paths outside the prefix find nothing
    // on disk.
    if (!settings_.root || !path.starts_with(settings_.prefix + "/")) return std::nullopt;
    const std::string relative = path.substr(settings_.prefix.size() + 1);
    // A path containing '..' anywhere, even inside a name like a..b, is treated as missing.
    if (relative.find("..") != std::string::npos) return std::nullopt;
    return read_whole(*settings_.root + "/" + relative);
  }

  void record(const httplib::Request& request) {
    if (!settings_.log) return;
    // httplib may run handlers on several threads at once, so appends are serialised; the log file
    // is reopened per request.
    std::lock_guard guard(log_mutex_);
    std::ofstream out(*settings_.log, std::ios::app);
    out << request.method << " " << request.path << " " << request.get_header_value("User-Agent") << "\n";
  }

  static void serve_filler(httplib::Response& response, std::size_t size, Length length) {
    // Writes at most 16384 'x' bytes per call from the given offset; size 40000 goes out as 16384,
    // 16384 and 7232 bytes.
    auto provide = [size](std::size_t offset, httplib::DataSink& sink) {
      // Once everything is sent in the chunked case, done() ends the stream.
      if (offset >= size) {
        sink.done();
        return true;
      }
      const std::string chunk(std::min<std::size_t>(size - offset, 16384), 'x');
      return sink.write(chunk.data(), chunk.size());
    };
    if (length == Length::chunked) {
      response.set_chunked_content_provider("application/octet-stream", provide);
      return;
    }
    // The declared-length provider ignores the requested length and reuses the same chunking.
    response.set_content_provider(size, "application/octet-stream",
                                  [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return provide(offset, sink);
                                  });
  }

  // The declared length is the full content size, but the provider writes only up to keep and then
  // returns false so httplib aborts; a 1000-byte file with keep 300 shows Content-Length 1000 and
  // delivers 300 bytes. A keep beyond the file is clamped.
  static void serve_truncated(httplib::Response& response, const std::string& content, std::size_t keep) {
    response.set_content_provider(content.size(), "application/octet-stream",
                                  [content, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset < keep)
                                      sink.write(content.data() + offset,
                                                 std::min(keep, content.size()) - offset);
                                    return false;  // closes the connection before the declared length
                                  });
  }

  static void serve_slowly(httplib::Response& response, const std::string& content, int milliseconds) {
    response.set_content_provider(
        content.size(), "application/octet-stream",
        [content, milliseconds](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Sleeps only on the first call, after the headers are out, so the delay falls between
          // headers and body.
          if (offset == 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
          return sink.write(content.data() + offset, length);
        });
  }

  Settings settings_;
  std::map<std::string, std::string> served_;
  std::mutex log_mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings = parse_arguments(argc, argv);
  // Read before settings is moved into the server object.
  const bool watch_stdin = settings.exit_on_stdin_eof;
  ReleaseServer release(std::move(settings));
  httplib::Server server;
  // Headers and body go out as separate writes; without this the body waits for the
  // client's delayed acknowledgement, some 40 ms per answer.
  server.set_tcp_nodelay(true);
  // The pattern matches every path, so all GET requests go through handle().
  server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    release.handle(request, response);
  });
  // Loopback only, on any free port; the number goes to stdout so the starting process knows where
  // to connect.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) usage("cannot bind a loopback port");
  std::printf("%d\n", port);
  // Flushed at once because stdout into a pipe is fully buffered and the reader waits for this
  // line.
  std::fflush(stdout);
  if (watch_stdin) {
    // Ends the server when the test that started it goes away.
    std::thread([&server] {
      // Blocks until standard input reaches EOF, which happens when the process that started the
      // server closes it.
      while (std::cin.get() != EOF) {
      }
      // stop() makes listen_after_bind return, so main exits with 0.
      server.stop();
    }).detach();
  }
  server.listen_after_bind();
  return 0;
}
