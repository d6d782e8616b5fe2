#include "platform/signals.hpp"

#include <atomic>
#include <csignal>

#include "platform/win32.hpp"

namespace mirelo::platform {

namespace {

// The one piece of process-wide mutable state: the first stop's signal number (0: none),
// written by the console's handler thread and read by long-running work. Console events
// are numbered as the C runtime numbers them, so exit statuses and messages match POSIX.
std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:  // the console closes, the user logs off, the system shuts down
      return SIGTERM;
  }
}

// The system runs this on a thread of its own for each console event. Answering TRUE keeps
// Ctrl+C and Ctrl+Break from ending the process; for the others the system ends it once the
// handler returns, which is as much notice as Windows gives.
BOOL WINAPI on_console_event(DWORD event) {
  int none = 0;
  stop_flag.compare_exchange_strong(none, signal_of(event), std::memory_order_relaxed);
  return TRUE;
}

}  // namespace

support::Status install_stop_handler() {
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) return support::fail(win32::last_error());
  return support::ok();
}

const char* signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGBREAK:
      return "SIGBREAK";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

int stop_signal() {
  return stop_flag.load(std::memory_order_relaxed);
}

}  // namespace mirelo::platform
