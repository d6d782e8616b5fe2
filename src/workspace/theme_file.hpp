#pragma once
// Reading one file of a local theme: the one way upload, package, init and the scan open it.

#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "support/error.hpp"
#include "workspace/safe_write.hpp"

namespace mirelo::workspace {

// Opens `theme_path` below the root, located like a destination (no link on the way or in
// the last component) and refused unless it is a regular file, so a FIFO can never block
// the read. A system error reads "{system message}: {theme path}", as the scan's do.
support::Result<platform::ReadableFile> open_theme_file(const ThemeRoot& root, std::string_view theme_path);

// The whole file, held to the theme file limits (it may have grown since a scan); errors
// name the file as above.
support::Result<std::string> read_theme_file(const ThemeRoot& root, std::string_view theme_path);

// `error` (the system's text) followed by the theme file it is about.
support::Error naming_theme_file(const support::Error& error, std::string_view theme_path);

}  // namespace mirelo::workspace
