#pragma once
// Dispatch of a parsed command line: one command, its failure as a value.

#include "cli/grammar.hpp"
#include "config/config.hpp"
#include "support/error.hpp"
#include "update/update.hpp"

namespace mirelo::cli {

// The program's own switches and the folders it looks in, read from the environment once at
// the entry and handed to what needs them.
struct ProgramSwitches {
  config::Environment config;
  update::UpdateEnvironment update;
};

// Runs the command; the automatic update follows a successful theme command
// unless it was switched off on the command line.
support::Status run(const Cli& cli, const ProgramSwitches& switches);

// Resolves the configuration, then runs one theme command with it.
support::Status run_theme_command(const ThemeCommand& command, const config::Connection& connection,
                                  const config::Environment& environment);

}  // namespace mirelo::cli
