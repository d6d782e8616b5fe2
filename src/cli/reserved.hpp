#pragma once
// Theme commands that exist in the command tree but need server capabilities that a
// theme token cannot reach; each one always fails with what it is missing.

#include <span>
#include <string_view>

#include "support/error.hpp"

namespace mirelo::cli {

struct ReservedCommand {
  std::string_view name;        // as the user types it below `theme`, e.g. "metafields pull"
  std::string_view capability;  // what the server side would have to offer
};

// The reserved commands in the order of the theme help listing.
std::span<const ReservedCommand> reserved_commands();

// "theme {name} is unavailable: requires {capability}. See TODO.txt and the Zedu roadmap."
support::Error unavailable_command_error(std::string_view name, std::string_view capability);

}  // namespace mirelo::cli
