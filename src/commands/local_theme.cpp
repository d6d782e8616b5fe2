/*
 * Thin wrappers over the workspace layer for commands that read local theme files. scan builds the
 * selection matcher and records sizes only, and read_theme_file either locates the root on each
 * call or uses one already located.
 */
#include "commands/local_theme.hpp"

#include <utility>

#include "platform/fs.hpp"
#include "workspace/safe_write.hpp"
#include "workspace/theme_file.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::commands::local {

support::Result<workspace::SelectedFileSet> scan(const workspace::Selection& selection) {
  TRY_ASSIGN(matcher, workspace::build_selection_matcher(selection));
  // Callers read each file themselves, so the scan need not read it first.
  return workspace::scan_theme_directory(selection.path, matcher,
                                         {.content = workspace::ScanContent::size_only});
}

support::Result<std::string> read_theme_file(const std::filesystem::path& root, std::string_view path) {
  // The path is checked before the root is located, so a malformed path fails first.
  TRY(workspace::validate_theme_path(path));
  TRY_ASSIGN(located, workspace::resolve_theme_root(root));
  return workspace::read_theme_file(located, path);
}

support::Result<std::string> read_theme_file(const workspace::ThemeRoot& root, std::string_view path) {
  return workspace::read_theme_file(root, path);
}

}  // namespace mirelo::commands::local
