#include "platform/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace mirelo::platform {

namespace {

// The one piece of process-wide mutable state: written by the signal handler, read by the loop.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void on_stop_signal(int) {
  stop_flag.store(true, std::memory_order_relaxed);
}

}  // namespace

support::Status install_stop_handler() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls so a signal in the middle of a request or a file read
  // does not turn into a spurious failure; the loop notices the flag after its cycle.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (::sigaction(signal_number, &action, nullptr) != 0) return support::fail(std::strerror(errno));
  }
  return support::ok();
}

bool stop_requested() {
  return stop_flag.load(std::memory_order_relaxed);
}

}  // namespace mirelo::platform
