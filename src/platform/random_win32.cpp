#include "platform/random.hpp"

namespace mirelo::platform {

// The Windows build resolves names through the system, not c-ares; nothing reads rand().
void seed_library_random() {}

}  // namespace mirelo::platform
