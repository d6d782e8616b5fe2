#pragma once
// What a test must know when it runs under qemu-user (the linux-arm64 suite, for which CTest
// sets MIRELO_EMULATED).

#include <cstdlib>

namespace mirelo::testing {

inline bool under_emulation() {
  return std::getenv("MIRELO_EMULATED") != nullptr;
}

// qemu-user runs the vfork behind posix_spawn as a plain fork, so a program that cannot be
// started reaches the parent only as a child that exits with status 127.
inline constexpr const char* kSpawnErrorsUnderEmulation =
    "qemu-user does not report a failed exec back through posix_spawn";

}  // namespace mirelo::testing
