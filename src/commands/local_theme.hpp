#pragma once
// Reading the selected files of a local theme (internal to the commands module).

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "workspace/safe_write.hpp"
#include "workspace/selection.hpp"

namespace mirelo::commands::local {

// Scans the theme directory of `selection` into its selected file set, sizes only (no digests).
support::Result<workspace::SelectedFileSet> scan(const workspace::Selection& selection);

// The bytes of one theme file, located through resolve_theme_file and held to the size
// limit again, since the file may have changed after the scan. A read failure gives the
// system's text followed by the theme path.
support::Result<std::string> read_theme_file(const std::filesystem::path& root, std::string_view path);
// The same below a root located once for the command.
support::Result<std::string> read_theme_file(const workspace::ThemeRoot& root, std::string_view path);

}  // namespace mirelo::commands::local
