#include "platform/streams.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32.hpp"

namespace mirelo::platform {

// Windows has no SIGPIPE (a write to a closed pipe fails with an error), and a missing
// standard handle leaves the C runtime's stream without a descriptor rather than lending
// its number to the next file. What differs is line ends: text mode would write "\r\n" for
// "\n", and JSON consumers and scripts compare bytes.
support::Status prepare_standard_streams() {
  for (std::FILE* stream : {stdin, stdout, stderr}) {
    // A stream without a handle (as in a process started detached) has no mode to set.
    const int descriptor = _fileno(stream);
    if (descriptor >= 0) (void)_setmode(descriptor, _O_BINARY);
  }
  return support::ok();
}

bool standard_error_is_terminal() {
  // _isatty also says yes for the null device; only a console has a console mode.
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace mirelo::platform
