#include "platform/signals.hpp"

#include <csignal>

#include "platform/stop_flag.hpp"
#include "platform/win32.hpp"

namespace mirelo::platform {

namespace {

// Console events are numbered as the C runtime numbers signals, so exit statuses and
// messages match POSIX.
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
  record_stop_signal(signal_of(event));
  return TRUE;
}

}  // namespace

// A process started with Ctrl+C ignored (a new process group, or a parent that ignored it)
// inherits that, and the system then passes Ctrl+C to no handler: it stays ignored here too.
support::Status install_stop_handler() {
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) return support::fail(win32::last_error());
  return support::ok();
}

// Windows has no file-size signal: a write past a quota simply fails.
support::Status ignore_file_size_signal() {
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

}  // namespace mirelo::platform
