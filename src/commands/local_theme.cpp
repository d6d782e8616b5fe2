#include "commands/local_theme.hpp"

#include <utility>

#include "platform/fs.hpp"
#include "workspace/safe_write.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::commands::local {

support::Result<workspace::SelectedFileSet> scan(const workspace::Selection& selection) {
  TRY_ASSIGN(matcher, workspace::build_selection_matcher(selection));
  // Callers read each file themselves, so the scan need not read it first.
  return workspace::scan_theme_directory(selection.path, matcher,
                                         {.content = workspace::ScanContent::size_only});
}

support::Result<std::string> read_theme_file(const std::filesystem::path& root, std::string_view path) {
  TRY(workspace::validate_theme_path(path));
  TRY_ASSIGN(located, workspace::resolve_theme_root(root));
  return read_theme_file(located, path);
}

support::Result<std::string> read_theme_file(const workspace::ThemeRoot& root, std::string_view path) {
  TRY_ASSIGN(local, workspace::resolve_theme_file(root, path));
  auto bytes = platform::read_regular_file(local, workspace::kMaxThemeFileBytes);
  // The system's text first, as scripts expect it, then the file it is about.
  if (!bytes) return support::fail(bytes.error().display(), support::Error(std::string(path)));
  TRY(workspace::check_file_limits(path, bytes->size()));
  return std::move(*bytes);
}

}  // namespace mirelo::commands::local
