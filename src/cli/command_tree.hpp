#pragma once
// The command-line grammar as plain data: every command with its options, for the
// generated shell completions and manual page. The parser itself never reads this.

#include <string>
#include <vector>

namespace mirelo::cli {

// What a value names, so a shell can offer matching words.
enum class ValueKind { none, text, file, directory };

struct OptionInfo {
  std::vector<std::string> names;  // as typed ("-a", "--token"), or the value name of a positional
  std::string value_name;          // empty for a flag
  ValueKind value = ValueKind::none;
  std::string help;  // the help-screen text, empty where the help line is bare
  std::string note;  // the explanation shown under "Notes:" for a bare help line
  std::string default_value;
  std::string variable;  // environment variable that supplies an absent value
  bool repeatable = false;
  bool global = false;  // accepted after every subcommand

  // The text that explains the option: its help, else its note.
  const std::string& description() const { return help.empty() ? note : help; }
};

struct CommandInfo {
  std::string name;  // empty for the program itself
  std::string description;
  std::string footer;
  bool hidden = false;  // accepted, but left out of help listings
  std::vector<OptionInfo> positionals;
  std::vector<OptionInfo> options;  // the global options belong to the program alone
  std::vector<CommandInfo> subcommands;
};

// The whole tree, with the options of every subcommand (a normal run builds only the
// subcommands that its arguments name). Aliases kept out of help are left out here too.
CommandInfo describe_command_tree();

}  // namespace mirelo::cli
