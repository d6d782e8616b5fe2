#include <thread>

#include "platform/win32.hpp"
#include "platform/workers.hpp"

namespace mirelo::platform {

std::size_t usable_processors() {
  // Counts every processor group, not only the one this thread started in.
  const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? count : std::thread::hardware_concurrency();
}

}  // namespace mirelo::platform
