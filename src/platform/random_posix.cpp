#include "platform/random.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace mirelo::platform {

void seed_library_random() {
  unsigned int seed = 0;
  // getrandom needs no file, so it works where /dev is missing.
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    seed = static_cast<unsigned int>(now) ^ static_cast<unsigned int>(getpid());
  }
  std::srand(seed);
}

}  // namespace mirelo::platform
