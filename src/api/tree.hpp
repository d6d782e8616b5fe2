#pragma once
// The remote file tree as a pure function of the /tree response body.

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::api {

// Sorted, duplicate-free paths of the "file" nodes; "Invalid /tree response" (with the
// reader's description as cause), "Unexpected node type in /tree" or a theme path error.
support::Result<std::vector<workspace::ThemePath>> parse_remote_tree(std::string_view body);

}  // namespace mirelo::api
