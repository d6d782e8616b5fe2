#include "commands/ordered_placer.hpp"

#include <new>
#include <system_error>

#include "commands/sync_common.hpp"

namespace mirelo::commands {

namespace {

using support::Status;

// Flushes run on this many threads: the file system commits concurrent flushes together,
// so a few in flight cost little more than one.
constexpr std::size_t kFlushThreads = 4;
// Written but not yet in place: each holds an open temporary file, never a body in memory.
constexpr std::size_t kMaxPending = 8;

// A thread must not let an exception escape; running out of memory is reported as the
// entry would report it.
template <typename Step>
Status guarded(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return support::fail("Out of memory");
  }
}

}  // namespace

Status OrderedPlacer::submit(workspace::ThemePath path, platform::StagedFile file, std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return failure_ || pending_.size() < kMaxPending; });
  if (failure_) return support::fail(*failure_);
  // Once per folder: what killed runs left there goes before this run adds its own files.
  if (const fs::path folder = file.destination().parent_path(); swept_.insert(folder).second)
    platform::remove_stale_temporaries(folder);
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

Status OrderedPlacer::finish() {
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

void OrderedPlacer::start_thread_if_needed() {
  if (threads_.size() >= kFlushThreads || threads_.size() >= pending_.size()) return;
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // The threads already running (or the caller) do the work.
  }
}

void OrderedPlacer::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [&] { return closing_ || !queued_.empty(); });
    if (queued_.empty()) return;
    flush_next(lock);
  }
}

void OrderedPlacer::work_inline() {
  std::unique_lock lock(mutex_);
  while (!queued_.empty()) flush_next(lock);
}

// Flushes the first queued file, then puts in place what is ready in order. Called and
// returns with the lock held.
void OrderedPlacer::flush_next(std::unique_lock<std::mutex>& lock) {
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
void OrderedPlacer::commit_ready(std::unique_lock<std::mutex>& lock) {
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
      if (outcome) outcome = guarded([&] { return put_in_place(*item); });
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

// The last line of defence against a file system that folds two names together in a way the
// checks before the transfer did not foresee: the identity of what is at the destination, not
// its name, tells whether this run wrote it already.
Status OrderedPlacer::put_in_place(Item& item) {
  const auto identity = [](const platform::FileStatus& status) {
    return std::pair(status.device, status.inode);
  };
  const auto there = platform::file_status(item.file.destination(), platform::FollowLinks::no);
  if (there && there->inode != 0) {
    const auto placed = placed_.find(identity(*there));
    if (placed != placed_.end() && placed->second != item.path)
      return support::fail(sync::one_file_here(placed->second, item.path));
  }
  TRY(item.file.commit(replace_));
  if (const auto placed = platform::file_status(item.file.destination(), platform::FollowLinks::no);
      placed && placed->inode != 0)
    placed_.insert_or_assign(identity(*placed), item.path);
  return support::ok();
}

}  // namespace mirelo::commands
