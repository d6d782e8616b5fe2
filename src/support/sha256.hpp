#pragma once
// SHA-256: libcrypto on Linux (uses the CPU's SHA extensions where present), the system's
// BCrypt provider on Windows.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mirelo::support {

using Digest = std::array<std::uint8_t, 32>;

// Digest of `bytes` in one call.
Digest sha256(std::string_view bytes);

// 64 lower-case hexadecimal digits.
std::string to_hex(const Digest& digest);

// Incremental hashing for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view bytes);
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirelo::support
