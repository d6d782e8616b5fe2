#pragma once
// Stop requests from the terminal or the system (Ctrl+C, kill, hang-up) for long-running work.

#include <chrono>

#include "support/error.hpp"

namespace mirelo::platform {

// Routes SIGINT, SIGTERM, SIGHUP and SIGQUIT to the stop flag instead of ending the process.
// A signal that the process was started with ignored (`nohup` ignores SIGHUP) stays ignored.
// The handlers only store into one lock-free atomic, so they are async-signal-safe.
// Installing again is harmless. Fails with the OS message when a handler cannot be installed.
support::Status install_stop_handler();

// Call once at start. A write past the file-size limit (`ulimit -f`) then fails with an error
// ("File too large") that is reported like a full disk, with the temporary file removed,
// instead of the signal ending the process on the spot.
support::Status ignore_file_size_signal();

// Sleeps for `duration`, but returns as soon as a stop is requested (at once when one was
// already), so a long wait between two pieces of work never holds a stop. Before
// install_stop_handler it is a plain sleep.
void sleep_unless_stopped(std::chrono::milliseconds duration);

// True once any of those signals has arrived after install_stop_handler; never resets.
bool stop_requested();

// The number of the first stop signal that arrived, 0 while none has.
int stop_signal();

// The exit status a stopped process reports by convention: 128 plus the signal number
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP); 1 while no stop was requested.
int stopped_exit_status();
// The system's name for a stop signal's number ("SIGINT"), or "a signal".
const char* signal_name(int number);

// "Interrupted by SIGTERM": what an operation returns when it gave up because of a stop.
support::Error interrupted_error();

// `result` unchanged, unless it failed after a stop was requested: then the interruption,
// so a transfer or wait abandoned because of the stop is not reported as a failure of its own.
template <class T>
support::Result<T> unless_stopped(support::Result<T> result) {
  if (!result && stop_requested()) return support::fail(interrupted_error());
  return result;
}

// Success while no stop has been requested, otherwise the interruption.
inline support::Status check_not_stopped() {
  if (stop_requested()) return support::fail(interrupted_error());
  return support::ok();
}

}  // namespace mirelo::platform
