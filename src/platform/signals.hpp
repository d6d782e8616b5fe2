#pragma once
// Stop requests from the terminal or the system (Ctrl+C, kill, hang-up) for long-running loops.

#include "support/error.hpp"

namespace mirelo::platform {

// Routes SIGINT, SIGTERM, SIGHUP and SIGQUIT to the stop flag instead of ending the process.
// The handlers only store into one lock-free atomic, so they are async-signal-safe.
// Fails with the OS message when a handler cannot be installed.
support::Status install_stop_handler();

// True once any of those signals has arrived after install_stop_handler; never resets.
bool stop_requested();

}  // namespace mirelo::platform
