/*
 * Opens and reads single files below a located theme root and puts the theme path into every error
 * they report. open_theme_file resolves the path, then opens it only as a regular file.
 * read_theme_file reads the opened file and then checks the size it read against the theme file
 * limits.
 */
#include "workspace/theme_file.hpp"

#include "workspace/theme_path.hpp"

namespace mirelo::workspace {

support::Error naming_theme_file(const support::Error& error, std::string_view theme_path) {
  // The system's full display text becomes the message, and the theme path becomes its only cause.
  return support::Error(error.display(), support::Error(std::string(theme_path)));
}

support::Result<platform::ReadableFile> open_theme_file(const ThemeRoot& root, std::string_view theme_path) {
  TRY_ASSIGN(local, resolve_theme_file(root, theme_path));
  auto file = platform::ReadableFile::open_regular(local);
  if (!file) return support::fail(naming_theme_file(file.error(), theme_path));
  return file;
}

support::Result<std::string> read_theme_file(const ThemeRoot& root, std::string_view theme_path) {
  TRY_ASSIGN(file, open_theme_file(root, theme_path));
  // One byte past the limit is enough to know a file is too large.
  auto bytes = file.read_rest(kMaxThemeFileBytes);
  if (!bytes) return support::fail(naming_theme_file(bytes.error(), theme_path));
  // The size is checked on what was actually read, so a file that grew since the scan is still
  // held to the limit.
  TRY(check_file_limits(theme_path, bytes->size()));
  return std::move(*bytes);
}

}  // namespace mirelo::workspace
