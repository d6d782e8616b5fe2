// File helpers built only from the calls in fs.hpp, shared by every platform.
#include "platform/fs.hpp"

namespace mirelo::platform {

Result<std::string> read_small_file(const fs::path& path) {
  TRY_ASSIGN(bytes, read_regular_file(path, kMaxSmallFileBytes, FollowLinks::yes));
  if (bytes.size() > kMaxSmallFileBytes) return support::fail(kSmallFileTooLarge);
  return bytes;
}

RemoveOnDrop::~RemoveOnDrop() {
  if (!path_.empty()) (void)remove_file(path_);
}

Status write_new_file(const fs::path& path, std::string_view bytes,
                      std::optional<std::uint32_t> exact_permissions) {
  // A file that gets its final permissions later stays private until it is complete.
  TRY_ASSIGN(file, NewFile::create_exclusive(path, exact_permissions ? 0600 : 0666));
  RemoveOnDrop created(path);
  TRY(file.write_all(bytes));
  if (exact_permissions) TRY(file.set_permissions(*exact_permissions));
  TRY(file.sync());
  TRY(file.close());
  created.hand_over();
  return {};
}

}  // namespace mirelo::platform
