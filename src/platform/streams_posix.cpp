#include "platform/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace mirelo::platform {

namespace {

support::Status occupy_if_closed(int descriptor) {
  if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) return support::ok();
  // Read-only on purpose: output sent here must fail loudly, not vanish into the null device.
  const int opened = ::open("/dev/null", O_RDONLY);
  if (opened < 0) return support::fail(std::strerror(errno));
  // The lowest free number is this one when the lower ones are open, as they are by now.
  if (opened != descriptor) {
    const int moved = ::dup2(opened, descriptor);
    const int code = errno;
    ::close(opened);
    if (moved < 0) return support::fail(std::strerror(code));
  }
  return support::ok();
}

}  // namespace

support::Status prepare_standard_streams() {
  for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) TRY(occupy_if_closed(descriptor));
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) return support::fail(std::strerror(errno));
  return support::ok();
}

bool standard_error_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace mirelo::platform
