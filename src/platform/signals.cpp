#include "platform/signals.hpp"

#include <atomic>
#include <string>

#include "platform/stop_flag.hpp"

namespace mirelo::platform {

namespace {

// The one piece of process-wide mutable state: the first stop signal's number (0: none),
// written by the stop handler and read by long-running work.
std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

}  // namespace

void record_stop_signal(int number) noexcept {
  int none = 0;
  stop_flag.compare_exchange_strong(none, number, std::memory_order_relaxed);
}

int stop_signal() {
  return stop_flag.load(std::memory_order_relaxed);
}

bool stop_requested() {
  return stop_signal() != 0;
}

int stopped_exit_status() {
  const int number = stop_signal();
  return number == 0 ? 1 : 128 + number;
}

support::Error interrupted_error() {
  return support::Error(std::string("Interrupted by ") + signal_name(stop_signal()),
                        support::ErrorKind::interrupted);
}

}  // namespace mirelo::platform
