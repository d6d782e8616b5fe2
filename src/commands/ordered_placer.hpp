#pragma once
// Pulled files on their way into place (internal to the commands module).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::commands {

namespace fs = std::filesystem;

// The main thread downloads each file and writes its temporary sibling; the flush threads
// flush them; each file is then put in place and its line printed strictly in the original
// order, and only after its own flush. After the first failure nothing more is put in place:
// the files still pending are removed. A file is never put in place over one this writer placed
// under another name: where the file system takes two names for one, that would lose a file.
class OrderedPlacer {
 public:
  OrderedPlacer(const config::ResolvedConfig& config, platform::Replace replace, support::Progress& shown)
      : config_(config), replace_(replace), shown_(shown) {}
  OrderedPlacer(const OrderedPlacer&) = delete;
  OrderedPlacer& operator=(const OrderedPlacer&) = delete;
  ~OrderedPlacer() { (void)finish(); }

  // Hands over a written file; waits while too many are pending. Fails with the earlier
  // file's error once one has failed (this file is then removed).
  support::Status submit(workspace::ThemePath path, platform::StagedFile file, std::uint64_t bytes);
  // Waits until every file handed over is in place (or removed); the first failure, if any.
  support::Status finish();

 private:
  struct Item {
    workspace::ThemePath path;
    platform::StagedFile file;
    std::uint64_t bytes = 0;
    bool flushed = false;
    support::Status flushed_result = support::ok();
  };

  void start_thread_if_needed();
  void work();
  void work_inline();
  void flush_next(std::unique_lock<std::mutex>& lock);
  void commit_ready(std::unique_lock<std::mutex>& lock);
  support::Status put_in_place(Item& item);

  const config::ResolvedConfig& config_;
  const platform::Replace replace_;
  support::Progress& shown_;
  std::mutex mutex_;
  std::condition_variable work_ready_;         // a file was queued, or the writer is closing
  std::condition_variable progress_;           // files were put in place or removed
  std::deque<std::shared_ptr<Item>> pending_;  // handed over, not yet in place, in order
  std::deque<std::shared_ptr<Item>> queued_;   // not yet flushed
  std::optional<support::Error> failure_;
  bool committing_ = false;
  bool closing_ = false;
  std::set<fs::path> swept_;  // folders cleared of stale temporary files
  std::vector<std::jthread> threads_;
  // What this run put in place, by file identity; only the committing thread touches it.
  std::map<std::pair<std::uint64_t, std::uint64_t>, workspace::ThemePath> placed_;
};

}  // namespace mirelo::commands
