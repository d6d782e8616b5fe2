// The manual page mirelo(1): the command tree, plus the environment variables, files
// and exit statuses that the program uses beyond its options.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_walk.hpp"
#include "cli/reserved.hpp"
#include "cli/shell_docs.hpp"

namespace mirelo::cli {

namespace {

struct Entry {
  std::string_view name;
  std::string_view text;
};

// Variables read outside the grammar; the option fallbacks come from the tree.
constexpr Entry kEnvironment[] = {
    {"MIRELO_AUTO_UPDATE", "0, false or off (in any case) switches the automatic daily update off."},
    {"CI", "When set to anything, the automatic daily update is off."},
    {"MIRELO_UPDATE_URL", "Base URL of the release server used by update and the automatic update."},
    {"HOME", "Locates the user-level configuration files, and the update stamp when LOCALAPPDATA is unset."},
    {"USERPROFILE", "Used like HOME when HOME is unset."},
    {"LOCALAPPDATA", "Where the daily update stamp lives, when set."},
    {"MIRELO_DEBUG",
     "1 writes a trace to standard error: the configuration file and the source of each setting, every "
     "HTTP request (method, path, status, bytes, milliseconds) and the update steps. Never the token or a "
     "header value."},
};

constexpr Entry kFiles[] = {
    {".mirelo.toml, config.yml",
     "Configuration in the current directory (TOML, or the legacy dunlin YAML), when --config is not given."},
    {"~/.config/halvaro/mirelo/config.toml, ~/.config/halvaro/cli/config.yml",
     "User-level configuration, read when the current directory has none. Only the first file found is "
     "read."},
    {".themeignore", "Ignore patterns in the theme directory, one glob per line; # starts a comment."},
    {"$LOCALAPPDATA/halvaro/mirelo/updates, else ~/.cache/halvaro/mirelo/updates",
     "The time of the last automatic update check."},
};

constexpr Entry kExitStatus[] = {
    {"0", "Success, or help and version output."},
    {"1", "The command failed; one line starting with \"error: \" on standard error says why."},
    {"2", "A usage error, or a missing subcommand."},
};

// Text for roff: backslashes and hyphens escaped, and no line that starts like a request.
std::string roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    line_start = c == '\n';
  }
  return out;
}

std::string bold(std::string_view text) {
  return "\\fB" + roff(text) + "\\fR";
}

std::string italic(std::string_view text) {
  return "\\fI" + roff(text) + "\\fR";
}

std::string option_heading(const OptionInfo& option, bool positional) {
  if (positional) return italic(option.value_name);
  std::string heading;
  for (const std::string& name : option.names) heading += (heading.empty() ? "" : ", ") + bold(name);
  if (!option.value_name.empty()) heading += " " + italic(option.value_name);
  return heading;
}

// The description, then what the help screen shows in brackets: default and variable.
std::string option_item(const OptionInfo& option, bool positional) {
  std::string text = roff(option.description());
  if (option.repeatable) text += "; may be given more than once";
  std::vector<std::string> facts;
  if (!option.default_value.empty()) facts.push_back("default: " + bold(option.default_value));
  if (!option.variable.empty()) facts.push_back("environment: " + bold(option.variable));
  if (!facts.empty()) {
    if (!text.empty()) text += " ";
    text += "(" + facts.front() + (facts.size() > 1 ? "; " + facts.back() : "") + ")";
  }
  return ".TP\n" + option_heading(option, positional) + "\n" + text + "\n";
}

std::string entries(const Entry* begin, const Entry* end) {
  std::string out;
  for (const Entry* entry = begin; entry != end; ++entry)
    out += ".TP\n" + bold(entry->name) + "\n" + roff(entry->text) + "\n";
  return out;
}

// Only positional arguments need a usage line; options and subcommands are listed below.
std::string synopsis(const CommandNode& node) {
  if (node.command->positionals.empty()) return {};
  std::string out = bold("mirelo " + node.path) + " [" + italic("OPTIONS") + "]";
  for (const OptionInfo& positional : node.command->positionals)
    out += " [" + italic(positional.value_name) + "]";
  return out + "\n";
}

// Reserved commands have no description of their own; what they are missing says more.
std::string description_of(const CommandNode& node) {
  for (const ReservedCommand& reserved : reserved_commands()) {
    if ("theme " + std::string(reserved.name) == node.path)
      return "Always fails: it requires " + std::string(reserved.capability) + ".";
  }
  return node.command->description;
}

std::string command_section(const CommandNode& node) {
  std::string out = ".SS \"" + roff("mirelo " + node.path) + "\"\n" + synopsis(node);
  if (const std::string text = description_of(node); !text.empty()) out += ".PP\n" + roff(text) + "\n";
  if (is_help_command(node)) return out;
  for (const OptionInfo& positional : node.command->positionals) out += option_item(positional, true);
  for (const OptionInfo& option : node.command->options)
    if (option.names.back() != "--help") out += option_item(option, false);
  return out;
}

bool is_internal(const CommandNode& node) {
  return node.path.starts_with("internal-");
}

}  // namespace

std::string manual_page(const CommandInfo& program, std::string_view version) {
  const auto nodes = command_nodes(program);
  std::string out =
      ".\\\" mirelo(1), generated from the command-line grammar; edit the grammar, not this file.\n";
  out += ".TH MIRELO 1 \"\" \"mirelo " + roff(version) + "\" \"User Commands\"\n";
  // Option and variable names must not be hyphenated.
  out += ".nh\n";
  out += ".SH NAME\nmirelo \\- " + roff(program.description) + "\n";
  out += ".SH SYNOPSIS\n" + bold("mirelo") + " [" + italic("OPTIONS") + "] " + italic("COMMAND") + " [" +
         italic("OPTIONS") + "]\n";
  out += ".SH DESCRIPTION\n" + roff(program.description) + "\n";
  if (!program.footer.empty()) {
    for (std::size_t start = 0; start < program.footer.size();) {
      auto end = program.footer.find('\n', start);
      if (end == std::string::npos) end = program.footer.size();
      out += ".PP\n" + roff(program.footer.substr(start, end - start)) + "\n";
      start = end + 1;
    }
  }
  out += ".PP\nGlobal options are accepted before and after any command.\n";
  out += ".SH OPTIONS\n";
  for (const OptionInfo& option : program.options) out += option_item(option, false);

  out += ".SH COMMANDS\n";
  std::string legacy;
  for (const CommandNode& node : nodes) {
    if (node.parent == nullptr || is_internal(node)) continue;
    const bool hidden = node.command->hidden;
    (hidden ? legacy : out) += command_section(node);
  }
  if (!legacy.empty()) out += ".SH LEGACY COMMANDS\nKept for scripts written for older tools.\n" + legacy;

  out += ".SH ENVIRONMENT\n";
  for (const OptionInfo& option : program.options)
    if (!option.variable.empty())
      out += ".TP\n" + bold(option.variable) + "\nSupplies " + bold(option.names.back()) +
             " when the command line does not give it.\n";
  out += entries(std::begin(kEnvironment), std::end(kEnvironment));
  out += ".SH FILES\n" + entries(std::begin(kFiles), std::end(kFiles));
  out += ".SH EXIT STATUS\n" + entries(std::begin(kExitStatus), std::end(kExitStatus));
  return out;
}

}  // namespace mirelo::cli
