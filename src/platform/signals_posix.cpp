#include "platform/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/stop_flag.hpp"

namespace mirelo::platform {

namespace {

// A pipe that a stop makes readable, so a sleep can wait on it and wake at once. Its ends are
// set once, when the handler is first installed, and never closed; nothing ever reads the
// pipe empty, so it stays readable after the first stop, as the stop flag stays set.
std::atomic<int> wake_read_end{-1};
std::atomic<int> wake_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void on_stop_signal(int number) {
  record_stop_signal(number);
  const int saved_errno = errno;
  // write() is async-signal-safe; a full pipe (EAGAIN) is already readable.
  if (const int fd = wake_write_end.load(std::memory_order_relaxed); fd >= 0) (void)!::write(fd, "", 1);
  errno = saved_errno;
}

support::Status open_wake_pipe() {
  static std::once_flag once;
  int failure = 0;
  std::call_once(once, [&failure] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      failure = errno;
      return;
    }
    wake_read_end.store(ends[0], std::memory_order_relaxed);
    wake_write_end.store(ends[1], std::memory_order_relaxed);
  });
  if (failure != 0) return support::fail(std::strerror(failure));
  return support::ok();
}

}  // namespace

void sleep_unless_stopped(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + duration;
  const int wake = wake_read_end.load(std::memory_order_relaxed);
  while (!stop_requested()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    if (wake < 0) {
      std::this_thread::sleep_for(left);
      return;
    }
    pollfd ready{.fd = wake, .events = POLLIN, .revents = 0};
    const auto wait = std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max());
    // A stop's byte arrives with the flag already set; EINTR (another signal) just waits on.
    const int polled = ::poll(&ready, 1, static_cast<int>(wait));
    if (polled > 0) return;
    if (polled < 0 && errno != EINTR) std::this_thread::sleep_for(left);  // cannot poll: sleep
  }
}

support::Status install_stop_handler() {
  TRY(open_wake_pipe());
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls so a signal in the middle of a file read or write
  // does not turn into a spurious failure; the work notices the flag at its next check.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // Whoever started us asked for this signal to be ignored (nohup, a background job).
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) return support::fail(std::strerror(errno));
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal_number, &action, nullptr) != 0) return support::fail(std::strerror(errno));
  }
  return support::ok();
}

support::Status ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGXFSZ, &action, nullptr) != 0) return support::fail(std::strerror(errno));
  return support::ok();
}

const char* signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

}  // namespace mirelo::platform
