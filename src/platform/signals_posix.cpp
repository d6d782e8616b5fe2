#include "platform/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace mirelo::platform {

namespace {

// The one piece of process-wide mutable state: the first stop signal's number (0: none),
// written by the signal handler and read by long-running work.
std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void on_stop_signal(int number) {
  // Only the first signal is kept, so the exit status names what started the stop.
  int none = 0;
  stop_flag.compare_exchange_strong(none, number, std::memory_order_relaxed);
}

}  // namespace

support::Status install_stop_handler() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls so a signal in the middle of a file read or write
  // does not turn into a spurious failure; the work notices the flag at its next check.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (::sigaction(signal_number, &action, nullptr) != 0) return support::fail(std::strerror(errno));
  }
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

int stop_signal() {
  return stop_flag.load(std::memory_order_relaxed);
}

}  // namespace mirelo::platform
