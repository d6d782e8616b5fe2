#pragma once
// Locating files under a theme root without passing through links.

#include <filesystem>

#include "support/error.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::workspace {

namespace fs = std::filesystem;

// A theme root located once for a whole command: absolute, without "..", not itself a link,
// and canonical as far as it exists.
struct ThemeRoot {
  fs::path path;
};
support::Result<ThemeRoot> resolve_theme_root(const fs::path& root);

// Absolute path of `theme_path` below the root, refusing links on the way and in the last
// component, and a file where a folder is needed.
support::Result<fs::path> resolve_theme_file(const ThemeRoot& root, const ThemePath& theme_path);

}  // namespace mirelo::workspace
