#pragma once
// Locating files under a root without passing through links, and all-or-nothing writes.

#include <filesystem>
#include <string_view>

#include "support/error.hpp"

namespace mirelo::workspace {

namespace fs = std::filesystem;

enum class Replace { no, yes };

// Absolute path of `theme_path` under `root`, refusing "..", linked roots and links on the way.
support::Result<fs::path> resolve_theme_file(const fs::path& root, std::string_view theme_path);
// Writes through a ".mirelo-{pid}.tmp" sibling; replaces an existing file only with Replace::yes.
// An I/O failure reads "{system message}: {path}", the path being the destination (or the
// folder that could not be created).
support::Status write_file_atomically(const fs::path& destination, std::string_view bytes, Replace replace);
// True for a file name that write_file_atomically uses for its temporary sibling
// ("theme.liquid.mirelo-4242.tmp"), whichever process made it.
bool is_temporary_file_name(std::string_view name);

}  // namespace mirelo::workspace
