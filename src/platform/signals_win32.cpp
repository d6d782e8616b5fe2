#include <atomic>

#include "platform/signals.hpp"
#include "platform/win32.hpp"

namespace mirelo::platform {

namespace {

// The one piece of process-wide mutable state: written by the console's handler thread,
// read by the loop.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch lock-free atomics");

// The system runs this on a thread of its own for Ctrl+C, Ctrl+Break, closing the console,
// log-off and shutdown. Answering TRUE keeps Ctrl+C and Ctrl+Break from ending the process.
BOOL WINAPI on_console_event(DWORD) {
  stop_flag.store(true, std::memory_order_relaxed);
  return TRUE;
}

}  // namespace

support::Status install_stop_handler() {
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) return support::fail(win32::last_error());
  return support::ok();
}

bool stop_requested() {
  return stop_flag.load(std::memory_order_relaxed);
}

}  // namespace mirelo::platform
