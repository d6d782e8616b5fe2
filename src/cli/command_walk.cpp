/*
 * Flattens the command tree into a list of nodes, each command before its subcommands, where every
 * node carries its space-joined path and its parent. It also answers the questions the completion
 * generators ask about a node: which options it accepts, which subcommands help shows, and whether
 * it is a help command.
 */
#include "cli/command_walk.hpp"

namespace mirelo::cli {

namespace {

void collect(const CommandInfo& command, const std::string& path, const CommandInfo* parent,
             std::vector<CommandNode>& nodes) {
  nodes.push_back({path, &command, parent});
  // A child of the program gets its bare name as its path, and deeper children extend their
  // parent's path, so pull under theme becomes "theme pull".
  for (const CommandInfo& sub : command.subcommands)
    collect(sub, path.empty() ? sub.name : path + " " + sub.name, &command, nodes);
}

}  // namespace

std::vector<CommandNode> command_nodes(const CommandInfo& program) {
  std::vector<CommandNode> nodes;
  collect(program, "", nullptr, nodes);
  return nodes;
}

std::vector<const OptionInfo*> accepted_options(const CommandNode& node, const CommandInfo& program) {
  std::vector<const OptionInfo*> options;
  for (const OptionInfo& option : node.command->options) options.push_back(&option);
  // The program's own node skips this step, so its global options are not listed twice.
  if (node.command != &program)
    for (const OptionInfo& option : program.options)
      if (option.global) options.push_back(&option);
  return options;
}

std::vector<std::string> visible_subcommands(const CommandInfo& command) {
  std::vector<std::string> names;
  for (const CommandInfo& sub : command.subcommands)
    if (!sub.hidden) names.push_back(sub.name);
  return names;
}

bool is_help_command(const CommandNode& node) {
  return node.parent != nullptr && node.command->name == "help";
}

std::string join_words(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

}  // namespace mirelo::cli
