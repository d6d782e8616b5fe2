#pragma once
// The MIRELO_DEBUG trace of what a scan leaves out (internal to the workspace module).

#include <filesystem>
#include <string_view>

namespace mirelo::workspace {

// "debug: selection: {path} left out: {reason}".
void trace_left_out(std::string_view path, std::string_view reason);

// One trace line for each entry directly under the theme root that the scan never enters:
// hidden entries, and everything that is not one of the theme folders.
void trace_root_entries(const std::filesystem::path& root);

}  // namespace mirelo::workspace
