#pragma once
// Child processes: a watched child whose standard output is captured through a pipe,
// and a detached child that outlives this process. Errors carry the OS message.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/handle.hpp"
#include "support/error.hpp"

namespace mirelo::platform {

namespace fs = std::filesystem;
using support::Result;
using support::Status;

struct EnvironmentEntry {
  std::string name;
  std::string value;
};

struct LaunchPlan {
  fs::path program;                                 // run as is, no PATH search
  std::vector<std::string> arguments;               // after the program name
  std::vector<EnvironmentEntry> added_environment;  // on top of this process's environment
};

// How a child ended: `code` is its exit status, none when a signal ended it.
struct ExitStatus {
  std::optional<int> code;
  bool success() const { return code == 0; }
};

// A child with standard input and error on the null device and standard output on a pipe.
// It runs in its own process group so that terminating it also ends anything it started.
// Destroying a child that still runs terminates and reaps it.
class WatchedChild {
 public:
  static Result<WatchedChild> spawn(const LaunchPlan& plan);
  WatchedChild(WatchedChild&& other) noexcept;
  WatchedChild& operator=(WatchedChild&& other) = delete;
  ~WatchedChild();

  // The exit status once the child has ended, none while it runs; never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  // Ends the child's process group (which outlives the child while something it started
  // still runs) and waits until the child is gone.
  void terminate();
  // Moves whatever output is available into `into` (keeping at most `limit` bytes, and
  // discarding the rest), waiting at most `wait` for the first bytes. True at end of stream.
  Result<bool> read_output(std::string& into, std::size_t limit, std::chrono::milliseconds wait);
  // False when the child was started without an output pipe.
  bool has_output() const { return output_.valid(); }

 private:
  WatchedChild(int pid, OwnedHandle output) : pid_(pid), group_(pid), output_(std::move(output)) {}
  int pid_ = -1;  // -1 once reaped
  int group_ = -1;
  OwnedHandle output_;
};

// Starts a child in a new session, in the root directory, with all three standard streams
// on the null device. It is not waited for and leaves no zombie behind; it may outlive
// this process. `program` must be an absolute path.
Status spawn_detached(const LaunchPlan& plan);

// True only when the system says no process has this id; false when one runs (whoever it
// belongs to) or when the answer is not clear.
bool process_is_gone(std::uint64_t id);

}  // namespace mirelo::platform
