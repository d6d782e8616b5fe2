#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "api/transfer_pool.hpp"
#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "platform/fs.hpp"
#include "platform/signals.hpp"
#include "support/log.hpp"
#include "support/output.hpp"

namespace mirelo::commands {

namespace {

using support::JsonValue;
using support::Result;
using workspace::SelectedFileSet;
using workspace::ThemePath;

using Clock = std::chrono::steady_clock;

// A stop lets the cycle in progress finish its transfers, but a request that hangs must
// not hold the loop: once this long has passed since a request first saw the stop, the
// requests still running are abandoned and the cycle ends.
constexpr auto kStopGrace = std::chrono::seconds(2);

// A file whose status has not moved keeps its digest without being read, but for this long
// at most (in sleep time; each cycle's own work comes on top): a store through a shared
// mapping, or a file system that caches attributes, can change it without moving its status.
// A share of the files is read each cycle, so an idle loop's reading is spread out.
constexpr std::chrono::milliseconds kLongestTrust{5'000};

std::uint64_t passes_per_reread(std::uint64_t interval_ms) {
  return std::max<std::uint64_t>(1, kLongestTrust.count() / std::max<std::uint64_t>(1, interval_ms));
}

class StopGrace {
 public:
  // Polled by the HTTP clients while requests run, on every transfer's thread.
  bool expired() {
    if (!platform::stop_requested()) return false;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (!noticed_) noticed_ = now;
    if (now - *noticed_ >= kStopGrace) expired_ = true;
    return expired_;
  }
  // True once a request has been abandoned for the stop; no further transfer starts then.
  bool has_expired() const { return expired_; }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> noticed_;
  std::atomic<bool> expired_ = false;
};

// Everything one dev run keeps between cycles; only the main thread touches it.
struct Watch {
  const Dev& args;
  const ResolvedConfig& config;
  // Its root is located once per cycle, at the first upload, since the directory may move
  // between cycles.
  workspace::LocalTheme theme;
  std::shared_ptr<StopGrace> grace;  // shared with the clients' cancel checks
  api::TransferClients clients;
  SelectedFileSet snapshot;    // digests as last synchronised or observed
  std::set<ThemePath> remote;  // what we believe exists remotely; never re-fetched
  std::uint64_t cycles = 0;
  // The latest scan: files it saw settled and still unchanged are not read again.
  SelectedFileSet last_scan;
};

Status emit_path_event(const Watch& watch, const char* event, const ThemePath& path) {
  JsonValue value = JsonValue::object();
  value["event"] = event;
  value["path"] = path.str();
  return support::emit_result(watch.config.json, value, std::string(event) + " " + path.str());
}

Status emit_watching(const Watch& watch) {
  JsonValue value = JsonValue::object();
  value["delete"] = watch.args.delete_remote;
  value["event"] = "watching";
  value["path"] = watch.args.selection.path.string();
  value["preview_url"] = watch.config.preview_url ? JsonValue(*watch.config.preview_url) : JsonValue(nullptr);
  return support::emit_result(watch.config.json, value,
                              "Watching theme content. Ctrl+C stops. No local Liquid renderer or automatic "
                              "development-theme creation.");
}

Status emit_stopped(const Watch& watch) {
  JsonValue value = JsonValue::object();
  value["cycles"] = watch.cycles;
  value["event"] = "stopped";
  return support::emit_result(watch.config.json, value, "Watcher stopped.");
}

// A failed transfer inside the loop is a notice, not a failure: the snapshot keeps the old
// state, so the next cycle sees the same difference and tries again.
void print_retry_notice(const support::Error& error) {
  support::log::notice(error.display() + "; retrying on next cycle");
}

// A file to upload, with what is known of it remotely, fixed before the transfers start: the
// remote set changes on the main thread while they run.
struct Upload {
  ThemePath path;
  workspace::ScannedFile scanned;
  api::RemoteState remote;
};

Upload upload_of(const Watch& watch, const ThemePath& path, const workspace::ScannedFile& scanned) {
  return {path, scanned, sync::remote_state(watch.remote, path)};
}

// Uploads one file on a transfer's thread; with the root located (`root`), reading a file
// only reads the theme.
Status upload(Watch& watch, api::ApiClient& client, const Status& root, const Upload& file) {
  TRY(root);
  return api::upload_file(client, watch.theme, file.path, file.remote,
                          api::ScannedContent{file.scanned.size, file.scanned.digest});
}

Status initial_push(Watch& watch) {
  std::vector<Upload> files;
  for (const auto& [path, scanned] : watch.snapshot) files.push_back(upload_of(watch, path, scanned));
  // Located once before the uploads run side by side; a bad root fails the first upload.
  const Status root = files.empty() ? support::ok() : watch.theme.locate_root();
  return api::transfer_in_order(
      watch.clients, files.size(),
      [&](std::size_t index, api::ApiClient& client) -> Status {
        // Before watching, a stop ends the command like any other: the uploads in progress
        // get the grace period, and nothing after them starts.
        TRY(platform::check_not_stopped());
        return platform::unless_stopped(upload(watch, client, root, files[index]));
      },
      [&](std::size_t index) {
        watch.remote.insert(files[index].path);
        return sync::print_progress(watch.config, "pushed", files[index].path);
      });
}

// One upload of a cycle: a failure is kept for its notice, not passed on.
struct CycleUpload {
  bool started = false;
  Status result = support::ok();
};

Status push_changes(Watch& watch, const SelectedFileSet& scanned, SelectedFileSet& next) {
  std::vector<Upload> files;
  for (const auto& [path, file] : scanned) {
    const auto known = watch.snapshot.find(path);
    if (known == watch.snapshot.end() || known->second.digest != file.digest)
      files.push_back(upload_of(watch, path, file));
  }
  const Status root = files.empty() ? support::ok() : watch.theme.locate_root();
  return api::transfer_in_order(
      watch.clients, files.size(),
      [&](std::size_t index, api::ApiClient& client) -> support::Result<CycleUpload> {
        if (watch.grace->has_expired()) return CycleUpload{};
        return CycleUpload{true, upload(watch, client, root, files[index])};
      },
      [&](std::size_t index, CycleUpload done) -> Status {
        const ThemePath& path = files[index].path;
        if (!done.started) return support::ok();
        if (!done.result) {
          // A file deleted or rewritten since the scan is no failure: the next scan sees it.
          const auto& error = done.result.error();
          const bool moved_on = platform::is_not_found(error) || api::is_changed_since_scan(error);
          if (!watch.grace->has_expired() && !moved_on) print_retry_notice(error);
          return support::ok();
        }
        next[path] = files[index].scanned;
        watch.remote.insert(path);
        return emit_path_event(watch, "pushed", path);
      });
}

Status handle_removals(Watch& watch, const SelectedFileSet& scanned, SelectedFileSet& next) {
  for (const auto& entry : watch.snapshot) {
    const ThemePath& path = entry.first;
    if (scanned.contains(path)) continue;
    if (!watch.args.delete_remote) {
      // Forget it quietly; if it comes back it is uploaded as a change.
      next.erase(path);
      continue;
    }
    if (watch.grace->has_expired()) break;
    if (auto deleted = api::delete_remote_file(watch.clients.main(), path); !deleted) {
      if (!watch.grace->has_expired()) print_retry_notice(deleted.error());
      continue;
    }
    next.erase(path);
    watch.remote.erase(path);
    TRY(emit_path_event(watch, "deleted", path));
  }
  return support::ok();
}

Status run_cycle(Watch& watch) {
  // A stop cuts the sleep short; the cycle still runs, so a change saved just before it is sent.
  platform::sleep_unless_stopped(std::chrono::milliseconds(watch.args.interval));
  TRY_ASSIGN(scanned, watch.theme.scan({.content = workspace::ScanContent::hash,
                                        .previous = &watch.last_scan,
                                        .explain = workspace::ExplainSkips::never,
                                        .pass = watch.cycles,
                                        .reread_every = passes_per_reread(watch.args.interval),
                                        .workers = watch.config.workers}));
  watch.last_scan = scanned;
  watch.theme.forget_root();
  SelectedFileSet next = watch.snapshot;
  TRY(push_changes(watch, scanned, next));
  TRY(handle_removals(watch, scanned, next));
  watch.snapshot = std::move(next);
  ++watch.cycles;
  return support::ok();
}

Result<Watch> start_watch(const Dev& args, const ResolvedConfig& config) {
  TRY_ASSIGN(theme, workspace::LocalTheme::select(args.selection));
  auto grace = std::make_shared<StopGrace>();
  // The client comes before the scan so a missing token is reported first.
  TRY_ASSIGN(clients, sync::transfer_clients(config, [grace] { return grace->expired(); }));
  TRY_ASSIGN(snapshot, theme.scan({.workers = config.workers}));
  if (snapshot.empty())
    return support::fail("No selected theme files to watch", theme.why_nothing_selected());
  TRY_ASSIGN(remote, platform::unless_stopped(api::list_remote_files(clients.main())));
  SelectedFileSet last_scan = snapshot;
  return Watch{args,
               config,
               std::move(theme),
               std::move(grace),
               std::move(clients),
               std::move(snapshot),
               std::set<ThemePath>(remote.begin(), remote.end()),
               0,
               std::move(last_scan)};
}

}  // namespace

Status run(const Dev& args, const ResolvedConfig& config) {
  TRY_ASSIGN(watch, start_watch(args, config));
  if (!args.no_initial_push) TRY(initial_push(watch));
  TRY(emit_watching(watch));

  // A stop is honoured between cycles, so a cycle's uploads and deletions complete unless
  // they hang past the grace period.
  while (!platform::stop_requested()) {
    if (args.iterations && watch.cycles >= *args.iterations) break;
    TRY(run_cycle(watch));
  }
  return emit_stopped(watch);
}

}  // namespace mirelo::commands
