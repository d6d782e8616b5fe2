// Download, upload and delete of single theme files against a scripted loopback server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "api/api.hpp"
#include "helpers/scratch_dir.hpp"
#include "helpers/scripted_server.hpp"
#include "support/sha256.hpp"
#include "support/url.hpp"
#include "workspace/local_theme.hpp"

namespace mirelo::api {
namespace {

using http_test::closed_port;
using http_test::reply;
using http_test::Reply;
using http_test::ScriptedServer;

// Fixture that gives each test a fresh scratch directory as the theme root. It also provides
// helpers that write files below that root and build a client for any API URL, so each test
// chooses its own server.
class ApiTransfer : public ::testing::Test {
 protected:
  // root_ is read from scratch_ once per test, so every write, upload and path check in a test
  // addresses the same directory.
  void SetUp() override { root_ = scratch_.path(); }

  // Parent folders are created first, so a nested path such as "assets/img/logo.png" can be
  // written in one call. Binary mode keeps bytes such as "\r\n" and an embedded NUL exactly as
  // given.
  void write(const std::string& relative, const std::string& bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }

  // The URL and the token are dereferenced without a check, so callers pass only values that
  // parse. A build failure is reported with EXPECT rather than ASSERT because gtest's fatal
  // assertions compile only in functions that return void.
  static ApiClient client_for(const std::string& api_url, ApiClientOptions options = {}) {
    ApiAccess access;
    access.base = *support::parse_url(api_url);
    access.token = *Token::parse("tok");
    auto client = build_api_client(access, std::move(options));
    EXPECT_TRUE(client) << client.error().display();
    return std::move(*client);
  }

  testing::ScratchDir scratch_;
  fs::path root_;
};

// Only for paths the test knows are valid: the validation result is unwrapped without looking at
// its error.
workspace::ThemePath theme_path(std::string_view text) {
  return workspace::validate_theme_path(text).value();
}

// What a command does with one file: the path is parsed, the file opened below the theme's
// located root, and the opened file uploaded.
support::Status upload_file(ApiClient& client, workspace::LocalTheme& theme, std::string_view text,
                            RemoteState remote, const std::optional<ScannedContent>& scanned = std::nullopt) {
  // A path refused by validation ends the call with that error before any file below the theme is
  // opened. The "snippets/con.liquid" case in LocalProblemsFailUnwrappedBeforeAnyRequest expects
  // exactly that message.
  TRY_ASSIGN(path, workspace::validate_theme_path(text));
  return upload_file(client, theme, path, remote, scanned);
}

// Builds a fresh LocalTheme over the whole root on every call, so nothing located by an earlier
// upload carries over to the next one.
support::Status upload_file(ApiClient& client, const fs::path& root, std::string_view text,
                            RemoteState remote) {
  auto theme = workspace::LocalTheme::whole(root);
  return upload_file(client, theme, text, remote);
}

// The multipart body a request carries, with its boundary replaced by "B".
std::string form_of(const std::string& raw) {
  const std::string marker = "boundary=";
  const auto at = raw.find(marker);
  // A request without a multipart header, such as a GET, yields a fixed marker that no expected
  // form equals, so the comparison fails with readable output.
  if (at == std::string::npos) return "<no multipart body>";
  // The boundary runs from just after "boundary=" to the end of that header line. For "...;
  // boundary=abc\r\n" the length is the position of "\r\n" minus at minus 9, which is 3, giving
  // "abc".
  const std::string boundary = raw.substr(at + marker.size(), raw.find("\r\n", at) - at - marker.size());
  // The body starts 4 bytes past the first blank line "\r\n\r\n", which is where the headers end.
  std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
  // Each occurrence becomes the one-character "B" and the search resumes at found + 1, just past
  // the replacement, so every boundary is replaced exactly once.
  for (auto found = body.find(boundary); found != std::string::npos; found = body.find(boundary, found + 1))
    body.replace(found, boundary.size(), "B");
  return body;
}

// With RemoteState::missing the upload POSTs to the collection; with exists it PATCHes the file's
// own URL. Both carry the same form: the path field first, then the content part named by the
// file's last path segment.
TEST_F(ApiTransfer, UploadPostsNewFilesAndPatchesExistingOnes) {
  // The explicit length of 11 keeps the embedded NUL and everything after it, which a C-string
  // constructor would cut off. The expected form then proves the body is binary-exact.
  const std::string bytes("\x89PNG\r\n\0data", 11);
  write("assets/img/logo.png", bytes);
  ScriptedServer server({{reply(201, "Created", R"({"ok":true})")}, {reply(200, "OK", "{}")}});
  ApiClient client = client_for(server.url("/api"));
  ASSERT_TRUE(upload_file(client, root_, "assets/img/logo.png", RemoteState::missing));
  ASSERT_TRUE(upload_file(client, root_, "assets/img/logo.png", RemoteState::exists));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /api/files HTTP/1.1\r\n")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("PATCH /api/files/assets/img/logo.png HTTP/1.1\r\n")) << requests[1];
  const std::string expected =
      "--B\r\nContent-Disposition: form-data; name=\"file[path]\"\r\n\r\nassets/img/logo.png\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file[content]\"; filename=\"logo.png\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      bytes + "\r\n--B--\r\n";
  EXPECT_EQ(form_of(requests[0]), expected);
  EXPECT_EQ(form_of(requests[1]), expected);
  // Both uploads travelled on a single connection, so the client kept it open between requests.
  EXPECT_EQ(server.connections(), 1);
}

// Local problems (too large, too short a name, a symlink, a missing file, a refused path) each
// give their own message without an "Upload failed for" prefix, and none reaches the server.
TEST_F(ApiTransfer, LocalProblemsFailUnwrappedBeforeAnyRequest) {
  // 5 MiB is 5 × 1024 × 1024 = 5,242,880 bytes, so 5,242,881 is the smallest size over the limit.
  write("assets/big.css", std::string(5'242'881, 'x'));
  // The name "ab" has two characters, one short of the minimum of 3 in the expected message.
  write("assets/ab", "x");
  write("assets/real.css", "x");
  // The symlink's message names its resolved absolute path under the canonical root, not the theme
  // path.
  fs::create_symlink(root_ / "assets/real.css", root_ / "assets/link.css");
  ScriptedServer server({});
  ApiClient client = client_for(server.url());
  const std::vector<std::pair<std::string, std::string>> cases{
      {"assets/big.css", "File exceeds Zedu's 5 MiB limit: assets/big.css"},
      {"assets/ab",
       "File name must have 3\u2013"
       "64 characters: assets/ab"},
      {"assets/link.css",
       "Refusing to write through a symlink: " + (fs::canonical(root_) / "assets/link.css").string()},
      {"assets/missing.css", "No such file or directory: assets/missing.css"},
      {"snippets/con.liquid", "Unsafe or nonportable theme path"},
  };
  for (const auto& [path, message] : cases) {
    auto uploaded = upload_file(client, root_, path, RemoteState::missing);
    ASSERT_FALSE(uploaded) << path;
    EXPECT_EQ(uploaded.error().display(), message);
  }
  // The root is given as "<root>/../<name>", which names the same directory through a ".."
  // segment. It is refused even though the file exists.
  auto dotted = upload_file(client, root_ / ".." / root_.filename(), "assets/real.css", RemoteState::missing);
  ASSERT_FALSE(dotted);
  EXPECT_EQ(dotted.error().display(), "Destination path cannot contain '..'");
  // An empty request log shows every failure above happened before any request was sent.
  EXPECT_TRUE(server.requests().empty());
}

// A 422 from the server yields a fixed explanation in place of the server's own body and keeps 422
// as the HTTP status code. A refused connection is a transport error carrying the curl code, with
// no HTTP status.
TEST_F(ApiTransfer, RequestSideUploadFailuresNameThePath) {
  write("assets/theme.css", "body{}");
  ScriptedServer server({{reply(422, "Unprocessable Entity", R"({"error":"server words never shown"})")}});
  ApiClient client = client_for(server.url());
  auto rejected = upload_file(client, root_, "assets/theme.css", RemoteState::exists);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().display(),
            "Upload failed for assets/theme.css: HTTP 422: file validation failed "
            "(name 3\u2013"
            "64 characters; content \u2264"
            "5 MiB)");
  EXPECT_EQ(rejected.error().code_of(support::ErrorKind::http_status), 422);
  EXPECT_FALSE(rejected.error().has_kind(support::ErrorKind::transport));

  // closed_port() supplies a local port with nothing listening, so the connect fails without any
  // server.
  ApiClient unreachable = client_for("http://127.0.0.1:" + std::to_string(closed_port()));
  auto refused = upload_file(unreachable, root_, "assets/theme.css", RemoteState::missing);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().display().starts_with("Upload failed for assets/theme.css: Couldn't connect to server"))
      << refused.error().display();
  EXPECT_EQ(refused.error().code_of(support::ErrorKind::transport), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_FALSE(refused.error().has_kind(support::ErrorKind::http_status));
}

// Exactly 64 MiB is kept. One byte more is refused, whether the size is declared up front or found
// only while reading chunks.
TEST_F(ApiTransfer, DownloadKeepsAtMost64MiB) {
  // 64 × 1024 × 1024 = 67,108,864 bytes.
  constexpr std::size_t kLimit = 64 * 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t served;
    bool declared;
  };
  const std::vector<Case> cases{
      {"exactly 64 MiB", kLimit, true},
      {"one byte more, declared", kLimit + 1, true},
      {"one byte more, undeclared", kLimit + 1, false},
  };
  for (const auto& test : cases) {
    // Built in place: each reply is 64 MiB, so no copies.
    std::vector<Reply> replies(1);
    replies[0].close_after = true;
    std::string& raw = replies[0].raw;
    if (test.declared) {
      raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(test.served) + "\r\n\r\n";
      raw.append(test.served, 'd');
    } else {
      // The chunk size is hex: 0x4000001 = 67,108,865 = kLimit + 1. So the single chunk carries
      // exactly test.served bytes, and no header reveals the size before the body is read.
      raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n";
      raw.append(test.served, 'd');
      raw += "\r\n0\r\n\r\n";
    }
    ScriptedServer server(std::move(replies));
    // An empty base path makes the request line "GET /download/...", as checked at the end of the
    // loop.
    ApiClient client = client_for(server.url(""));
    auto bytes = download_file(client, theme_path("assets/big.bin"));
    if (test.served <= kLimit) {
      ASSERT_TRUE(bytes) << test.name << ": " << bytes.error().display();
      EXPECT_EQ(bytes->size(), test.served) << test.name;
    } else {
      ASSERT_FALSE(bytes) << test.name;
      EXPECT_EQ(bytes.error().display(), "Download exceeds 64 MiB safety limit") << test.name;
    }
    // The request line is checked in the refused cases too, so the limit is applied to the answer,
    // after the request went out.
    EXPECT_TRUE(server.requests().at(0).starts_with("GET /download/assets/big.bin HTTP/1.1\r\n"));
  }
}

// A 404 becomes a fixed message with status 404. A 200 that promises more bytes than it sends ends
// in curl's partial-file error.
TEST_F(ApiTransfer, DownloadMapsStatusesAndTransportFailures) {
  ScriptedServer server(
      {{reply(404, "Not Found", "nope")}, {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", {}, true}});
  ApiClient client = client_for(server.url());
  auto missing = download_file(client, theme_path("assets/gone.css"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "HTTP 404: theme file or endpoint not found");
  EXPECT_EQ(missing.error().code_of(support::ErrorKind::http_status), 404);
  // A remote 404 is not a local file that vanished.
  EXPECT_FALSE(missing.error().has_kind(support::ErrorKind::not_found));
  auto cut = download_file(client, theme_path("assets/cut.css"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().display().starts_with("Transferred a partial file")) << cut.error().display();
  EXPECT_EQ(cut.error().code_of(support::ErrorKind::transport), 18);  // CURLE_PARTIAL_FILE
}

// Drops the value of a Result and passes only its error, so calls with different result types fit
// the one std::function<Status(ApiClient&)> in the table below.
template <class T>
support::Status outcome_of(support::Result<T> result) {
  if (!result) return support::fail(std::move(result).error());
  return support::ok();
}

// No answer can hold a request longer than its limits or fill memory: the tree and the
// small bodies after uploads and deletions arrive within one wait, a download within its
// own limit, and the tree within its size limit.
TEST_F(ApiTransfer, EveryResponseIsBoundedInTimeAndSize) {
  using namespace std::chrono_literals;
  write("assets/a.css", "a{}");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const std::string trickled_body(100, '[');
  // The 100-byte body is paced (the last Reply field is 20 ms), so it is still incomplete after
  // both the 500 ms wait and the 1 second download limit configured below, as the expected
  // messages show.
  const Reply trickle{head, 0ms, false, trickled_body, 20ms};
  // The message the tree, upload and delete cases all expect, because each of them runs under the
  // 500 ms wait.
  const std::string late = "Timeout was reached: response body not complete within 500 ms";
  struct Case {
    const char* name;
    Reply reply;
    std::function<support::Status(ApiClient&)> call;
    std::string expected;
  };
  const auto list = [](ApiClient& client) { return outcome_of(list_remote_files(client)); };
  const auto download = [](ApiClient& client) {
    return outcome_of(download_file(client, theme_path("assets/a.css")));
  };
  // The tree case that never ends sends chunks of 0x4000 = 16,384 bytes. After 64 of them it
  // reaches 1,048,576 bytes, so it is refused by size rather than waited on.
  const std::vector<Case> cases{
      {"tree trickled", trickle, list, late},
      {"tree without an end",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 0ms, false, "", 0ms,
        "4000\r\n" + std::string(0x4000, ' ') + "\r\n"},
       list,
       "Invalid /tree response: body exceeds 1 MiB"},
      {"tree declared too large",
       {reply(200, "OK", std::string(1024 * 1024 + 1, ' '))},
       list,
       "Invalid /tree response: body exceeds 1 MiB"},
      {"upload answer trickled", trickle,
       [this](ApiClient& client) { return upload_file(client, root_, "assets/a.css", RemoteState::exists); },
       "Upload failed for assets/a.css: " + late},
      {"delete answer trickled", trickle,
       [](ApiClient& client) { return delete_remote_file(client, theme_path("assets/a.css")); }, late},
      {"download trickled past its limit", trickle, download,
       "Timeout was reached: response body not complete within 1 second"},
      {"no answer", {""}, download, "Timeout was reached: no response within 500 ms"},
  };
  for (const auto& test : cases) {
    ScriptedServer server({test.reply});
    // Limits are kept small so every case ends within about a second. A download answers to
    // download_body (1000 ms), the other calls to wait (500 ms).
    ApiClient client = client_for(
        server.url(""),
        {.limits = {.connect = 500ms, .wait = 500ms, .download_body = 1000ms, .tree_bytes = 1024 * 1024},
         .cancel = {}});
    auto outcome = test.call(client);
    ASSERT_FALSE(outcome) << test.name;
    EXPECT_EQ(outcome.error().display(), test.expected) << test.name;
  }
}

// 204 is success, a 404 counts as already deleted, and a 403 becomes a fixed token message. The
// path is percent-encoded in the request target.
TEST_F(ApiTransfer, DeleteTreatsMissingFilesAsDone) {
  ScriptedServer server({{reply(204, "No Content", "")},
                         {reply(404, "Not Found", "gone already")},
                         {reply(403, "Forbidden", "")}});
  ApiClient client = client_for(server.url("/api"));
  // The space in "a b.css" appears as %20 in the DELETE target checked below.
  EXPECT_TRUE(delete_remote_file(client, theme_path("assets/a b.css")));
  EXPECT_TRUE(delete_remote_file(client, theme_path("assets/gone.css")));
  auto forbidden = delete_remote_file(client, theme_path("assets/c.css"));
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().display(), "HTTP 403 Forbidden: theme token rejected or expired");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].starts_with("DELETE /api/files/assets/a%20b.css HTTP/1.1\r\n")) << requests[0];
}

// What a scan of `bytes` would have recorded.
ScannedContent scanned_as(const std::string& bytes) {
  return {bytes.size(), support::sha256(bytes)};
}

// Large enough to be streamed from the file in several pieces.
std::string large_content(char last) {
  // 300 × 1024 = 307,200 bytes. Every 97th byte is set to the letter 'a' + i % 26, so a piece sent
  // out of place changes the content. The chosen last byte lets two contents differ only at the
  // very end.
  std::string bytes(300 * 1024, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] = static_cast<char>('a' + i % 26);
  bytes.back() = last;
  return bytes;
}

// Small files go whole, larger ones are streamed from the file; with or without a scan's
// record the request carries exactly the file's bytes.
TEST_F(ApiTransfer, UploadSendsExactlyTheFileBytes) {
  // Four runs in all: a small and a large file, each with and without a scan record.
  for (const bool from_scan : {true, false})
    for (const std::string& bytes : {std::string("body{}"), large_content('!')}) {
      // Failures are labelled with size and mode, for example "307200 bytes, scanned".
      SCOPED_TRACE(::testing::Message() << bytes.size() << (from_scan ? " bytes, scanned" : " bytes"));
      write("assets/theme.css", bytes);
      ScriptedServer server({{reply(200, "OK", "{}")}});
      ApiClient client = client_for(server.url("/api"));
      auto theme = workspace::LocalTheme::whole(root_);
      auto uploaded =
          from_scan ? upload_file(client, theme, "assets/theme.css", RemoteState::exists, scanned_as(bytes))
                    : upload_file(client, theme, "assets/theme.css", RemoteState::exists);
      ASSERT_TRUE(uploaded) << uploaded.error().display();
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_TRUE(requests[0].starts_with("PATCH /api/files/assets/theme.css HTTP/1.1\r\n"));
      EXPECT_EQ(form_of(requests[0]),
                "--B\r\nContent-Disposition: form-data; name=\"file[path]\"\r\n\r\nassets/theme.css\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"file[content]\"; filename=\"theme.css\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                    bytes + "\r\n--B--\r\n");
    }
}

// A file rewritten in place, keeping its size, while its upload goes out (no scan vouches for
// its bytes): the server gets one version whole, never the start of one and the end of another.
TEST_F(ApiTransfer, UploadSendsOneVersionOfAFileRewrittenMeanwhile) {
  // 5,000,000 bytes with no scan record, large enough that the client is still sending while the
  // server's on_head hook rewrites the file.
  const std::string before(5'000'000, 'o');
  write("assets/big.js", before);
  // Opened for in and out without truncation and rewritten at the same length, so the file's size
  // never changes and only its content does.
  const auto rewrite = [&] {
    std::fstream file(root_ / "assets/big.js", std::ios::in | std::ios::out | std::ios::binary);
    file << std::string(before.size(), 'n');
  };
  // The server reads no body until the file has been rewritten; the client is held up sending.
  ScriptedServer server({{.raw = reply(200, "OK", "{}"), .on_head = rewrite}});
  ApiClient client = client_for(server.url("/api"));
  ASSERT_TRUE(upload_file(client, root_, "assets/big.js", RemoteState::exists));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Confirms the rewrite really landed before the body is judged.
  EXPECT_EQ(testing::ScratchDir::read(root_ / "assets/big.js"), std::string(before.size(), 'n'));
  const std::string body = form_of(requests[0]);
  const std::string head = "Content-Type: application/octet-stream\r\n\r\n";
  ASSERT_NE(body.find(head), std::string::npos);
  // Only the version present when the upload began is accepted: 5,000,000 'o' bytes, then the
  // closing boundary.
  EXPECT_TRUE(body.substr(body.find(head) + head.size()) == before + "\r\n--B--\r\n")
      << "the server got a mix of both versions";
}

// The file on disk differs from what the scan read: the server never receives a whole
// request, and the client stays usable for the next upload.
TEST_F(ApiTransfer, FileChangedSinceTheScanIsNeverSentWhole) {
  // Every case fails with "File changed since it was scanned", sends no request, and then the same
  // client uploads another file whole.
  struct Case {
    const char* name;
    std::string scanned;
    std::string on_disk;
  };
  const std::vector<Case> cases{
      {"small, same size", "body{}", "BODY{}"},
      {"small, grown", "body{}", "body{}\n"},
      {"streamed, last byte differs", large_content('!'), large_content('?')},
      {"streamed, grown", large_content('!'), large_content('!') + "more"},
      {"streamed, shrunk", large_content('!'), large_content('!').substr(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("assets/theme.css", c.on_disk);
    ScriptedServer server({{reply(200, "OK", "{}")}});
    ApiClient client = client_for(server.url("/api"));
    auto theme = workspace::LocalTheme::whole(root_);
    auto uploaded =
        upload_file(client, theme, "assets/theme.css", RemoteState::missing, scanned_as(c.scanned));
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().display(),
              "Upload failed for assets/theme.css: File changed since it was scanned");
    EXPECT_TRUE(is_changed_since_scan(uploaded.error()));
    // A changed file is not also reported as a vanished one.
    EXPECT_FALSE(platform::is_not_found(uploaded.error()));
    // Context a caller adds on the way up does not hide what happened.
    EXPECT_TRUE(
        is_changed_since_scan(support::Error("Cycle 3", support::Error("Watching", uploaded.error()))));
    EXPECT_TRUE(server.requests().empty());

    write("assets/other.css", "a{}");
    ASSERT_TRUE(upload_file(client, theme, "assets/other.css", RemoteState::missing, scanned_as("a{}")));
    ASSERT_EQ(server.requests().size(), 1u);
    // The next request ends with the other file's bytes and the closing boundary, so the earlier
    // refusal left nothing half-sent on the client.
    EXPECT_TRUE(form_of(server.requests()[0]).ends_with("a{}\r\n--B--\r\n"));
  }
}

// A watcher uploads what its scan listed; a file deleted meanwhile (or whose folder was
// replaced by a file) must read as gone, not as a failure to retry, however much context
// the error gathered on its way up.
TEST_F(ApiTransfer, AFileThatVanishedBeforeItsUploadIsNotFoundThroughAnyContext) {
  write("assets/gone.css", "a{}");
  write("snippets/x.liquid", "x");
  auto theme = workspace::LocalTheme::whole(root_);
  ASSERT_TRUE(theme.open(theme_path("assets/gone.css")));  // root located while the file was there
  fs::remove(root_ / "assets/gone.css");
  fs::remove_all(root_ / "snippets");
  // A regular file now sits where the "snippets" folder was, so "snippets/x.liquid" has a file in
  // place of its parent folder.
  write("snippets", "now a file");
  ScriptedServer server({});
  ApiClient client = client_for(server.url());
  for (const char* path : {"assets/gone.css", "snippets/x.liquid"}) {
    SCOPED_TRACE(path);
    auto uploaded = upload_file(client, theme, path, RemoteState::exists, scanned_as("a{}"));
    ASSERT_FALSE(uploaded);
    EXPECT_TRUE(platform::is_not_found(uploaded.error())) << uploaded.error().display();
    EXPECT_FALSE(is_changed_since_scan(uploaded.error()));
    const support::Error wrapped("Upload failed for " + std::string(path),
                                 support::Error("cycle 2", uploaded.error()));
    EXPECT_TRUE(platform::is_not_found(wrapped));
  }
  // Without a scan record the error is the plain not-found text naming the theme path.
  EXPECT_EQ(upload_file(client, theme, "assets/gone.css", RemoteState::exists).error().display(),
            "No such file or directory: assets/gone.css");
  EXPECT_TRUE(server.requests().empty());
}

// Opening a FIFO for reading blocks until a writer appears, so this test finishing at all shows
// the upload does not wait on it. With or without a scan record, the file is named as not regular.
TEST_F(ApiTransfer, UploadRefusesAFifoWithoutBlocking) {
  fs::create_directories(root_ / "assets");
  // mkfifo returns 0 on success.
  ASSERT_EQ(::mkfifo((root_ / "assets/pipe.css").c_str(), 0644), 0);
  ScriptedServer server({});
  ApiClient client = client_for(server.url());
  auto uploaded = upload_file(client, root_, "assets/pipe.css", RemoteState::missing);
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().display(), "Not a regular file: assets/pipe.css");
  auto theme = workspace::LocalTheme::whole(root_);
  auto scanned = upload_file(client, theme, "assets/pipe.css", RemoteState::missing, scanned_as(""));
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().display(), "Not a regular file: assets/pipe.css");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace mirelo::api
