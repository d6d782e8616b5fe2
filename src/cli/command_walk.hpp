#pragma once
// Walking the command tree for the generated completions and manual page.

#include <string>
#include <vector>

#include "cli/command_tree.hpp"

namespace mirelo::cli {

struct CommandNode {
  std::string path;  // the words after the program name, e.g. "theme pull"; empty for the program
  const CommandInfo* command = nullptr;
  const CommandInfo* parent = nullptr;  // null for the program
};

// Every command, the program first, each before its subcommands, in declaration order.
std::vector<CommandNode> command_nodes(const CommandInfo& program);

// The options a command accepts: its own, then the program's global ones.
std::vector<const OptionInfo*> accepted_options(const CommandNode& node, const CommandInfo& program);

// The names of the subcommands shown in help listings.
std::vector<std::string> visible_subcommands(const CommandInfo& command);

// The `help` subcommand that every command with subcommands has; it names a sibling.
bool is_help_command(const CommandNode& node);

// Words joined by single spaces.
std::string join_words(const std::vector<std::string>& words);

}  // namespace mirelo::cli
