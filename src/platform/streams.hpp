#pragma once
// The standard streams as the process finds them when it starts.

#include "support/error.hpp"

namespace mirelo::platform {

// Call first thing in main, before anything opens a file or a socket.
// Every closed standard descriptor (0, 1, 2) is taken by the null device opened read-only,
// so no later file or library socket can get that number and receive the program's output:
// reads see end of file, and writes fail as they would on the closed descriptor.
// SIGPIPE is ignored, so writing into a pipe whose reader has gone fails with an error the
// caller reports, instead of ending the process. Fails with the OS message.
support::Status prepare_standard_streams();

// True when standard error is an interactive terminal (a console on Windows), where a live
// progress line can be drawn and cleared again.
bool standard_error_is_terminal();

}  // namespace mirelo::platform
