#include "platform/signals.hpp"

#include <string>

namespace mirelo::platform {

bool stop_requested() {
  return stop_signal() != 0;
}

int stopped_exit_status() {
  const int number = stop_signal();
  return number == 0 ? 1 : 128 + number;
}

support::Error interrupted_error() {
  return support::Error(std::string("Interrupted by ") + signal_name(stop_signal()));
}

}  // namespace mirelo::platform
