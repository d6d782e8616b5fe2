#pragma once
// Randomness the libraries below us take from the C library.

namespace mirelo::platform {

// Seeds the C library's rand() from the kernel. c-ares keys its DNS query ids from
// /dev/urandom and, where that cannot be opened (an empty root, a container without /dev),
// from rand(): unseeded, every run would send the same ids, which makes spoofed answers easy.
// Called once at the entry, before any request.
void seed_library_random();

}  // namespace mirelo::platform
