#include "platform/signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/stop_flag.hpp"

namespace mirelo::platform {

namespace {

extern "C" void on_stop_signal(int number) {
  record_stop_signal(number);
}

}  // namespace

support::Status install_stop_handler() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls so a signal in the middle of a file read or write
  // does not turn into a spurious failure; the work notices the flag at its next check.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // Whoever started us asked for this signal to be ignored (nohup, a background job).
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) return support::fail(std::strerror(errno));
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal_number, &action, nullptr) != 0) return support::fail(std::strerror(errno));
  }
  return support::ok();
}

support::Status ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGXFSZ, &action, nullptr) != 0) return support::fail(std::strerror(errno));
  return support::ok();
}

const char* signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

}  // namespace mirelo::platform
