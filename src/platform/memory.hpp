#pragma once
// Memory hints for large buffers.

#include <cstddef>

namespace mirelo::platform {

// Hints that [data, data + size) is about to be filled, so the kernel may back it with huge
// pages (whole 2 MiB-aligned pages inside the range only). A hint: it never fails.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace mirelo::platform
