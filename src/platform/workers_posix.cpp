#include <sched.h>

#include <thread>

#include "platform/workers.hpp"

namespace mirelo::platform {

std::size_t usable_processors() {
  // The affinity mask, not the machine's count: a container or taskset may allow fewer.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace mirelo::platform
