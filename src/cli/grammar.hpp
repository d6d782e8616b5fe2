#pragma once
// The command-line grammar and the records it produces for dispatch.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "cli/reserved.hpp"
#include "commands/commands.hpp"
#include "config/config.hpp"

namespace mirelo::cli {

namespace fs = std::filesystem;

struct Unavailable {
  const ReservedCommand* command = nullptr;
};

// One subcommand of `theme`: a record with a row in the command table (grammar.cpp) and an
// entry `commands::run`, or a reserved command.
using ThemeCommand = std::variant<commands::Pull, commands::Push, commands::Dev, commands::Info,
                                  commands::Open, commands::Init, commands::Check, commands::Package,
                                  commands::Files, commands::Diff, Unavailable>;

// Whether the command's row asks for stop signals to be routed to the stop flag while it runs.
bool needs_stop_handler(const ThemeCommand& command);

struct Update {
  bool check = false;
};
struct InternalApplyUpdate {
  fs::path destination;
  std::string sha256;
};
struct Theme {
  ThemeCommand command;
};
// Legacy top-level aliases of theme pull, push and dev.
struct Download {
  commands::Pull args;
};
struct Upload {
  commands::Push args;
};
struct Watch {
  commands::Dev args;
};

using Command = std::variant<Update, InternalApplyUpdate, Theme, Download, Upload, Watch>;

struct Cli {
  bool no_auto_update = false;
  config::Connection connection;
  Command command;
};

// The parser ended the run itself: help, version or a usage error, with what to print.
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the arguments after the program name. Environment fallbacks are read from
// the process environment, and only for options absent from the command line.
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace mirelo::cli
