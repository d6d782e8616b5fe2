// File helpers built only from the calls in fs.hpp, shared by every platform.
#include "platform/fs.hpp"

namespace mirelo::platform {

Result<std::string> read_small_file(const fs::path& path) {
  TRY_ASSIGN(bytes, read_regular_file(path, kMaxSmallFileBytes, FollowLinks::yes));
  if (bytes.size() > kMaxSmallFileBytes) return support::fail(kSmallFileTooLarge);
  return bytes;
}

}  // namespace mirelo::platform
