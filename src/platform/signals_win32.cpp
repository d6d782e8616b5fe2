#include "platform/signals.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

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
// A manual-reset event that a stop sets, so a sleep can wait on it and wake at once. Made once,
// when the handler is first installed, never closed and never reset, as the stop flag.
std::atomic<HANDLE> wake_event{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
  record_stop_signal(signal_of(event));
  if (const HANDLE wake = wake_event.load(); wake != nullptr) ::SetEvent(wake);
  return TRUE;
}

support::Status create_wake_event() {
  static std::once_flag once;
  DWORD failure = 0;
  std::call_once(once, [&failure] {
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
      failure = ::GetLastError();
    else
      wake_event.store(event);
  });
  if (failure != 0) return support::fail(win32::error_of(failure));
  return support::ok();
}

}  // namespace

// A process started with Ctrl+C ignored (a new process group, or a parent that ignored it)
// inherits that, and the system then passes Ctrl+C to no handler: it stays ignored here too.
support::Status install_stop_handler() {
  TRY(create_wake_event());
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) return support::fail(win32::last_error());
  return support::ok();
}

void sleep_unless_stopped(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + duration;
  const HANDLE wake = wake_event.load();
  while (!stop_requested()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    if (wake == nullptr) {
      std::this_thread::sleep_for(left);
      return;
    }
    // Below INFINITE (0xFFFFFFFF), which would never time out.
    const auto wait = std::min<std::chrono::milliseconds::rep>(left.count(), 0x7FFFFFFF);
    const DWORD waited = ::WaitForSingleObject(wake, static_cast<DWORD>(wait));
    if (waited == WAIT_OBJECT_0) return;
    if (waited != WAIT_TIMEOUT) std::this_thread::sleep_for(left);  // cannot wait on it: sleep
  }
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
