#include "workspace/theme_file.hpp"

#include "workspace/theme_path.hpp"

namespace mirelo::workspace {

support::Result<platform::ReadableFile> open_theme_file(const ThemeRoot& root, std::string_view theme_path) {
  TRY_ASSIGN(local, resolve_theme_file(root, theme_path));
  return platform::ReadableFile::open_regular(local);
}

support::Result<std::string> read_theme_file(const ThemeRoot& root, std::string_view theme_path) {
  TRY_ASSIGN(file, open_theme_file(root, theme_path));
  // One byte past the limit is enough to know a file is too large.
  TRY_ASSIGN(bytes, file.read_rest(kMaxThemeFileBytes));
  TRY(check_file_limits(theme_path, bytes.size()));
  return bytes;
}

}  // namespace mirelo::workspace
