#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "platform/fs.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"
#include "workspace/safe_write.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::commands {

namespace {

using workspace::Replace;
using workspace::StagedFile;

// Flushes run on this many threads: the file system commits concurrent flushes together,
// so a few in flight cost little more than one.
constexpr std::size_t kFlushThreads = 4;
// Written but not yet in place: each holds an open temporary file, never a body in memory.
constexpr std::size_t kMaxPending = 8;

// Destinations below the theme root, which is located once, at the first destination.
class Destinations {
 public:
  explicit Destinations(const fs::path& root) : root_(root) {}

  support::Result<fs::path> resolve(std::string_view path) {
    TRY(workspace::validate_theme_path(path));
    if (!located_) {
      TRY_ASSIGN(located, workspace::resolve_theme_root(root_));
      located_ = std::move(located);
    }
    return workspace::resolve_theme_file(*located_, path);
  }

 private:
  const fs::path& root_;
  std::optional<workspace::ThemeRoot> located_;
};

// Remote paths that differ only in case (theme paths are case-sensitive) would be one file
// where the file system ignores case: one download would overwrite the other, or fail half-way.
Status check_case_kept_apart(Destinations& destinations, const std::vector<std::string>& selected) {
  for (const auto& [first, second] : workspace::case_only_differences(selected)) {
    TRY_ASSIGN(destination, destinations.resolve(second));
    if (platform::folds_case(destination.parent_path()))
      return support::fail(first + " and " + second +
                           " differ only in case; this file system cannot hold both");
  }
  return support::ok();
}

// Every destination is vetted before the first download, so a refused overwrite
// leaves the theme directory exactly as it was.
Status check_destination(const Pull& args, Destinations& destinations, std::string_view path) {
  TRY_ASSIGN(destination, destinations.resolve(path));
  const auto status = platform::file_status(destination, platform::FollowLinks::yes);
  if (!status) return support::ok();
  // A directory cannot be replaced by any flag, so say so rather than suggest --force.
  if (status->kind == platform::FileKind::directory)
    return support::fail("Destination is a directory: " + destination.string());
  if (!args.force && !args.dry_run)
    return support::fail("Local file exists: " + destination.string() + ". Use --force to overwrite.");
  return support::ok();
}

// Pulled files on their way into place. The main thread downloads each file and writes its
// temporary sibling; the flush threads flush them; each file is then put in place and its
// line printed strictly in the original order, and only after its own flush. After the first
// failure nothing more is put in place: the files still pending are removed.
class DurableWriter {
 public:
  DurableWriter(const ResolvedConfig& config, Replace replace, support::Progress& shown)
      : config_(config), replace_(replace), shown_(shown) {}
  DurableWriter(const DurableWriter&) = delete;
  DurableWriter& operator=(const DurableWriter&) = delete;
  ~DurableWriter() { (void)finish(); }

  // Hands over a written file; waits while too many are pending. Fails with the earlier
  // file's error once one has failed (this file is then removed).
  Status submit(std::string path, StagedFile file, std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return failure_ || pending_.size() < kMaxPending; });
    if (failure_) return support::fail(*failure_);
    auto item = std::make_shared<Item>(Item{std::move(path), std::move(file), bytes});
    pending_.push_back(item);
    queued_.push_back(std::move(item));
    start_thread_if_needed();
    if (threads_.empty()) {
      // No thread could be started: this one does the work.
      lock.unlock();
      work_inline();
      return support::ok();
    }
    work_ready_.notify_one();
    return support::ok();
  }

  // Waits until every file handed over is in place (or removed); the first failure, if any.
  Status finish() {
    {
      std::unique_lock lock(mutex_);
      progress_.wait(lock, [&] { return pending_.empty() && !committing_; });
      closing_ = true;
    }
    work_ready_.notify_all();
    threads_.clear();  // joins
    if (failure_) return support::fail(*failure_);
    return support::ok();
  }

 private:
  struct Item {
    std::string path;
    StagedFile file;
    std::uint64_t bytes = 0;
    bool flushed = false;
    Status flushed_result = support::ok();
  };

  void start_thread_if_needed() {
    if (threads_.size() >= kFlushThreads || threads_.size() >= pending_.size()) return;
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // The threads already running (or the caller) do the work.
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_ready_.wait(lock, [&] { return closing_ || !queued_.empty(); });
      if (queued_.empty()) return;
      flush_next(lock);
    }
  }

  void work_inline() {
    std::unique_lock lock(mutex_);
    while (!queued_.empty()) flush_next(lock);
  }

  // Flushes the first queued file, then puts in place what is ready in order. Called and
  // returns with the lock held.
  void flush_next(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Item> item = std::move(queued_.front());
    queued_.pop_front();
    const bool skip = failure_.has_value();
    lock.unlock();
    Status result = skip ? support::ok() : guarded([&] { return item->file.flush(); });
    lock.lock();
    item->flushed = true;
    item->flushed_result = std::move(result);
    commit_ready(lock);
  }

  // One thread at a time takes the flushed files off the front of the line, in order.
  void commit_ready(std::unique_lock<std::mutex>& lock) {
    if (committing_) return;
    committing_ = true;
    while (!pending_.empty() && pending_.front()->flushed) {
      std::shared_ptr<Item> item = std::move(pending_.front());
      pending_.pop_front();
      const bool failed = failure_.has_value();
      lock.unlock();
      Status outcome = support::ok();
      if (!failed) {
        outcome = std::move(item->flushed_result);
        if (outcome) outcome = guarded([&] { return item->file.commit(replace_); });
        // Only one thread commits at a time, so the progress line is never drawn twice at once.
        if (outcome)
          (void)shown_.step(item->bytes, [&] {
            (void)sync::print_progress(config_, "pulled", item->path);
            return support::ok();
          });
      }
      item.reset();  // a file not put in place removes its temporary sibling here
      lock.lock();
      if (!outcome && !failure_) failure_ = std::move(outcome).error();
      // Only the downloading thread waits for this: a free place or the end of the line.
      progress_.notify_one();
    }
    committing_ = false;
    progress_.notify_one();
  }

  // A thread must not let an exception escape; running out of memory is reported as the
  // entry would report it.
  template <typename Step>
  static Status guarded(Step&& step) {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      return support::fail("Out of memory");
    }
  }

  const ResolvedConfig& config_;
  const Replace replace_;
  support::Progress& shown_;
  std::mutex mutex_;
  std::condition_variable work_ready_;         // a file was queued, or the writer is closing
  std::condition_variable progress_;           // files were put in place or removed
  std::deque<std::shared_ptr<Item>> pending_;  // handed over, not yet in place, in order
  std::deque<std::shared_ptr<Item>> queued_;   // not yet flushed
  std::optional<support::Error> failure_;
  bool committing_ = false;
  bool closing_ = false;
  std::vector<std::jthread> threads_;
};

Status download_and_write(api::ApiClient& client, Destinations& destinations, DurableWriter& writer,
                          const std::string& path) {
  // Only one downloaded body is held at a time; it is released once its file is written.
  TRY_ASSIGN(bytes, api::download_file(client, path));
  TRY_ASSIGN(destination, destinations.resolve(path));
  TRY_ASSIGN(staged, StagedFile::write(destination, bytes));
  return writer.submit(path, std::move(staged), bytes.size());
}

Status transfer_all(const Pull& args, const ResolvedConfig& config, api::ApiClient& client,
                    Destinations& destinations, const std::vector<std::string>& selected) {
  // Without --force the commit itself refuses to clobber a file created since the check.
  support::Progress shown(sync::progress_shown(config), "Pulling", selected.size());
  DurableWriter writer(config, args.force ? Replace::yes : Replace::no, shown);
  Status downloaded = support::ok();
  for (const std::string& path : selected) {
    downloaded = platform::check_not_stopped();
    if (downloaded)
      downloaded = platform::unless_stopped(download_and_write(client, destinations, writer, path));
    if (!downloaded) break;
  }
  // The files before a failure are still put in place; a failure among them comes first.
  TRY(writer.finish());
  shown.finish();
  return downloaded;
}

}  // namespace

Status pull(const Pull& args, const ResolvedConfig& config) {
  // Ctrl+C, kill or a hang-up ends the pull between two files (abandoning a download in
  // progress), so the file being written is either complete or not there at all.
  if (!platform::install_stop_handler()) return support::fail("Unexpected system error");
  TRY_ASSIGN(matcher, workspace::build_selection_matcher(args.selection));
  TRY_ASSIGN(client, api::build_api_client(config, {.limits = {}, .cancel = platform::stop_requested}));
  TRY_ASSIGN(remote, platform::unless_stopped(api::list_remote_files(client)));
  const std::vector<std::string> selected = sync::selected_paths(matcher, remote);

  TRY(workspace::check_no_file_directory_clash(selected));
  Destinations destinations(args.selection.path);
  TRY(check_case_kept_apart(destinations, selected));
  for (const std::string& path : selected) TRY(check_destination(args, destinations, path));

  if (args.dry_run) {
    for (const std::string& path : selected) {
      TRY(platform::check_not_stopped());
      TRY(sync::print_progress(config, "would pull", path));
    }
  } else {
    TRY(transfer_all(args, config, client, destinations, selected));
  }

  support::JsonValue result = support::JsonValue::object();
  result["command"] = "pull";
  result["dry_run"] = args.dry_run;
  result["files"] = sync::path_array(selected);
  const std::string summary =
      std::to_string(selected.size()) + " files " + (args.dry_run ? "selected" : "downloaded") + ".";
  return support::emit_result(config.json, result, summary);
}

}  // namespace mirelo::commands
