// The digest's text form, shared by both SHA-256 back ends.
#include "support/sha256.hpp"
#include "support/text.hpp"

namespace mirelo::support {

std::string to_hex(const Digest& digest) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                    HexCase::lower);
}

}  // namespace mirelo::support
