#include "platform/memory.hpp"

namespace mirelo::platform {

// Large pages on Windows need the lock-pages privilege and an allocation made for them, so
// an existing buffer cannot be moved onto them; the hint has nothing to do.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace mirelo::platform
