#pragma once
// Dispatch of a parsed command line: one command, its failure as a value.

#include "cli/grammar.hpp"
#include "config/config.hpp"
#include "support/error.hpp"

namespace mirelo::cli {

// Runs the command; the automatic update follows a successful theme command
// unless it was switched off on the command line.
support::Status run(const Cli& cli);

// Resolves the configuration, then runs one theme command with it.
support::Status run_theme_command(const ThemeCommand& command, const config::Connection& connection);

}  // namespace mirelo::cli
