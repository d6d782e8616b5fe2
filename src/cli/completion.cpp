// Shell completion scripts. Each shell gets the same facts: the subcommands after each
// command path (hidden ones accepted but not offered), the options each command takes
// with what completes their values, and the positional arguments.

#include <string>
#include <vector>

#include "cli/command_walk.hpp"
#include "cli/shell_docs.hpp"

namespace mirelo::cli {

namespace {

const char* kGeneratedNote = "generated from its command-line grammar; edit the grammar, not this file.";

// A POSIX shell word in single quotes (zsh and bash alike).
std::string sh_quote(const std::string& text) {
  // Nothing is special inside single quotes except the quote itself, so each ' becomes '\''
  // (close, escaped quote, reopen): it's comes out as 'it'\''s'. The empty path comes out as '',
  // which keys the program's own rows in the bash tables.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// What each shell is told about a value of one kind.
struct KindWords {
  const char* bash;  // REPLY word for the bash completer
  const char* zsh;   // _arguments action
  const char* fish;  // extra `complete` flags
};

// Each shell needs its own spelling of the same fact. For fish, -r marks a required value, -F
// forces file completion and -f suppresses it, and directories are supplied through -a instead.
KindWords kind_words(ValueKind kind) {
  switch (kind) {
    case ValueKind::file:
      return {"file", "_files", " -r -F"};
    case ValueKind::directory:
      return {"directory", "_files -/", " -r -f -a '(__fish_complete_directories (commandline -ct))'"};
    case ValueKind::text:
      // A text value gets a single space as its zsh action, which offers no candidates but still
      // lets _arguments expect the value; fish's -f keeps file names from being offered for it.
      return {"text", " ", " -r -f"};
    case ValueKind::none:
      break;
  }
  return {"", " ", ""};
}

// The parent's path of a help command, whose argument names one of its siblings.
std::string parent_path(const CommandNode& node) {
  // Drops the last word of the path: "theme help" gives "theme", and a bare "help" has no space
  // and gives "", the program's own path.
  const auto space = node.path.rfind(' ');
  return space == std::string::npos ? "" : node.path.substr(0, space);
}

std::vector<std::string> hidden_subcommands(const CommandInfo& command) {
  std::vector<std::string> names;
  for (const CommandInfo& sub : command.subcommands)
    if (sub.hidden) names.push_back(sub.name);
  return names;
}

// ---- bash

std::string bash_tables(const CommandInfo& program, const std::vector<CommandNode>& nodes) {
  // Each table is a case body keyed by the quoted command path. The value table keys on path and
  // option joined by "|", so a single lookup answers for one option of one command, e.g. 'theme
  // pull|--path' gives directory.
  std::string commands, options, values, positionals;
  for (const CommandNode& node : nodes) {
    const std::string path = sh_quote(node.path);
    // Only commands with subcommands get a row here; for every other path the *) branch answers
    // empty for both REPLY and HIDDEN.
    if (!node.command->subcommands.empty())
      commands += "    " + path + ") REPLY=" + sh_quote(join_words(visible_subcommands(*node.command))) +
                  " HIDDEN=" + sh_quote(join_words(hidden_subcommands(*node.command))) + " ;;\n";
    std::vector<std::string> names;
    for (const OptionInfo* option : accepted_options(node, program)) {
      for (const std::string& name : option->names) {
        names.push_back(name);
        if (option->value != ValueKind::none)
          values += "    " + sh_quote(node.path + "|" + name) + ") REPLY=" + kind_words(option->value).bash +
                    " ;;\n";
      }
    }
    options += "    " + path + ") REPLY=" + sh_quote(join_words(names)) + " ;;\n";
    // Only file and directory positionals get rows; a text positional completes nothing in bash.
    for (const OptionInfo& positional : node.command->positionals)
      if (positional.value == ValueKind::file || positional.value == ValueKind::directory)
        positionals += "    " + path + ") REPLY=" + kind_words(positional.value).bash + " ;;\n";
  }
  // The generated lookups set REPLY (and HIDDEN) instead of printing, so the driver calls them
  // without a command substitution. Every case ends in a *) branch, so an unknown path answers
  // empty.
  return "# Subcommands offered after the command path $1, and hidden ones accepted all the same.\n"
         "_mirelo_commands() {\n  case $1 in\n" +
         commands +
         "    *) REPLY='' HIDDEN='' ;;\n  esac\n}\n\n"
         "# The options of the command at path $1.\n"
         "_mirelo_options() {\n  case $1 in\n" +
         options +
         "    *) REPLY='' ;;\n  esac\n}\n\n"
         "# What the value of option $2 of the command at path $1 is; empty for a flag.\n"
         "_mirelo_value() {\n  case \"$1|$2\" in\n" +
         values +
         "    *) REPLY='' ;;\n  esac\n}\n\n"
         "# What the positional arguments of the command at path $1 name.\n"
         "_mirelo_positional() {\n  case $1 in\n" +
         positionals + "    *) REPLY='' ;;\n  esac\n}\n\n";
}

// The driver replays the words before the cursor. Any word that is a subcommand of the path so
// far, shown or hidden, extends the path. An option that takes a value skips that value, along
// with the "=" token that bash splits out of --path=x. It then tries, in order: an option's value,
// option names for a word starting with -, the sibling commands after help, and finally positional
// files or directories together with subcommands.
constexpr const char* kBashMain = R"(_mirelo_complete_value() {
  compopt -o filenames 2>/dev/null
  case $1 in
    file) mapfile -t COMPREPLY < <(compgen -f -- "$2") ;;
    directory) mapfile -t COMPREPLY < <(compgen -d -- "$2") ;;
  esac
}

_mirelo() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local path='' word option='' i REPLY HIDDEN
  COMPREPLY=()
  # The command path so far; option values are skipped. Bash splits "--path=x" at "=".
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* ]]; then
      _mirelo_value "$path" "$word"
      if [[ -n $REPLY ]]; then
        ((i++))
        [[ ${COMP_WORDS[i]} == = ]] && ((i++))
      fi
    else
      _mirelo_commands "$path"
      [[ " $REPLY $HIDDEN " == *" $word "* ]] && path=${path:+$path }$word
    fi
  done

  if [[ $cur == = ]]; then
    option=$prev
    cur=''
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $prev == -* ]]; then
    option=$prev
  fi
  if [[ -n $option ]]; then
    _mirelo_value "$path" "$option"
    if [[ -n $REPLY ]]; then
      _mirelo_complete_value "$REPLY" "$cur"
      return
    fi
  fi

  if [[ $cur == -* ]]; then
    _mirelo_options "$path"
    mapfile -t COMPREPLY < <(compgen -W "$REPLY" -- "$cur")
    return
  fi
  # "help" names a command beside it.
  if [[ $path == help || $path == *' help' ]]; then
    local parent=${path%help}
    _mirelo_commands "${parent% }"
    mapfile -t COMPREPLY < <(compgen -W "$REPLY" -- "$cur")
    return
  fi
  _mirelo_positional "$path"
  [[ -n $REPLY ]] && _mirelo_complete_value "$REPLY" "$cur"
  _mirelo_commands "$path"
  local -a commands
  mapfile -t commands < <(compgen -W "$REPLY" -- "$cur")
  COMPREPLY+=("${commands[@]}")
}

complete -F _mirelo mirelo
)";

// ---- zsh

std::string zsh_function_name(const std::string& path) {
  // Spaces and hyphens become underscores so the path is a valid function name: "theme pull" gives
  // _mirelo_theme_pull, and the program itself is plain _mirelo.
  std::string name = "_mirelo";
  if (!path.empty()) name += '_';
  for (const char c : path) name += (c == ' ' || c == '-') ? '_' : c;
  return name;
}

// Brackets and backslashes are escaped because the text sits inside the [...] of an _arguments
// spec, where a bare ] would end it.
std::string zsh_description(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One _arguments entry per name; the names of one option exclude each other.
std::string zsh_option_entries(const OptionInfo& option) {
  std::string exclusion;
  // For -c and --config the prefix is "(-c --config)", so once either is typed zsh offers neither
  // again; an option with a single name needs no such group.
  if (option.names.size() > 1) exclusion = "(" + join_words(option.names) + ")";
  std::string out;
  for (const std::string& name : option.names) {
    std::string entry = (option.repeatable ? "*" : "") + exclusion + name;
    // A --name= entry accepts its value after an equals sign or as the next word; a -n+ entry
    // accepts it joined to the flag or as the next word.
    if (option.value != ValueKind::none) entry += name.starts_with("--") ? "=" : "+";
    if (!option.description().empty()) entry += "[" + zsh_description(option.description()) + "]";
    if (option.value != ValueKind::none)
      entry += ":" + option.value_name + ":" + kind_words(option.value).zsh;
    out += "    " + sh_quote(entry) + " \\\n";
  }
  return out;
}

std::string zsh_function(const CommandNode& node, const CommandInfo& program,
                         const std::vector<CommandNode>& nodes) {
  const CommandInfo& command = *node.command;
  std::string specs;
  for (const OptionInfo* option : accepted_options(node, program)) specs += zsh_option_entries(*option);
  // A help command's one optional argument is completed from its parent's visible subcommands,
  // found by matching each node's path against the parent's path.
  if (is_help_command(node)) {
    for (const CommandNode& sibling : nodes)
      if (sibling.path == parent_path(node))
        specs += "    " + sh_quote("::COMMAND:(" + join_words(visible_subcommands(*sibling.command)) + ")") +
                 " \\\n";
  } else {
    for (const OptionInfo& positional : command.positionals)
      specs +=
          "    " + sh_quote("::" + positional.value_name + ":" + kind_words(positional.value).zsh) + " \\\n";
  }

  std::string out = zsh_function_name(node.path) + "() {\n";
  // A command without subcommands completes its options and positionals directly; -s lets
  // single-letter flags be stacked, and -S makes -- end the options.
  if (command.subcommands.empty()) {
    out += "  _arguments -s -S \\\n" + specs + "    && return 0\n  return 1\n}\n\n";
    return out;
  }
  // With subcommands, _arguments -C sets $state to "command" while the first word is completed and
  // to "argument" after it, where $line[1] holds the chosen subcommand.
  out += "  local curcontext=$curcontext state line ret=1\n  typeset -A opt_args\n";
  out += "  _arguments -C -s -S \\\n" + specs + "    '1: :->command' \\\n    '*:: :->argument' && ret=0\n";
  out += "  case $state in\n    command)\n      local -a commands=(\n";
  // Hidden subcommands are left out of the offered list, but they still get a dispatch case below.
  for (const CommandInfo& sub : command.subcommands) {
    if (sub.hidden) continue;
    std::string entry = sub.name;
    if (!sub.description.empty()) entry += ":" + sub.description;
    out += "        " + sh_quote(entry) + "\n";
  }
  const std::string tag = node.path.empty() ? "mirelo command" : "mirelo " + node.path + " command";
  out += "      )\n      _describe -t commands " + sh_quote(tag) + " commands && ret=0 ;;\n";
  // The trailing context fields are replaced with mirelo-<subcommand> before control passes to
  // that subcommand's own function.
  out += "    argument)\n      curcontext=${curcontext%:*:*}:mirelo-$line[1]:\n      case $line[1] in\n";
  for (const CommandInfo& sub : command.subcommands) {
    const std::string path = node.path.empty() ? sub.name : node.path + " " + sub.name;
    out += "        " + sub.name + ") " + zsh_function_name(path) + " && ret=0 ;;\n";
  }
  out += "      esac ;;\n  esac\n  return ret\n}\n\n";
  return out;
}

// ---- fish

std::string fish_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Long names go to -l and short ones to -s, each without its dashes: -c,--config gives -s c -l
// config. The condition limits the line to one command path, and it is empty for global options.
std::string fish_option(const OptionInfo& option, const std::string& condition) {
  std::string line = "complete -c mirelo" + condition;
  for (const std::string& name : option.names) {
    if (name.starts_with("--"))
      line += " -l " + name.substr(2);
    else if (name.starts_with("-"))
      line += " -s " + name.substr(1);
  }
  line += kind_words(option.value).fish;
  if (!option.description().empty()) line += " -d " + fish_quote(option.description());
  return line + "\n";
}

// Unlike bash, the command list includes hidden subcommands, because it is used only to track the
// path and never to offer words.
std::string fish_tables(const CommandInfo& program, const std::vector<CommandNode>& nodes) {
  std::string commands, valued;
  for (const CommandNode& node : nodes) {
    std::vector<std::string> names;
    for (const CommandInfo& sub : node.command->subcommands) names.push_back(sub.name);
    if (!names.empty())
      commands += "        case " + fish_quote(node.path) + "\n            printf '%s\\n' " +
                  join_words(names) + "\n";
    // Every spelling of each option that takes a value, so the path tracker knows to skip the word
    // that follows it.
    std::vector<std::string> takes_value;
    for (const OptionInfo* option : accepted_options(node, program))
      if (option->value != ValueKind::none)
        for (const std::string& name : option->names) takes_value.push_back(name);
    if (!takes_value.empty())
      valued += "        case " + fish_quote(node.path) + "\n            printf '%s\\n' " +
                join_words(takes_value) + "\n";
  }
  return "# Subcommands accepted after the command path $argv[1], hidden ones included.\n"
         "function __mirelo_commands\n    switch \"$argv[1]\"\n" +
         commands +
         "    end\nend\n\n"
         "# Options of the command at path $argv[1] that take a value.\n"
         "function __mirelo_valued\n    switch \"$argv[1]\"\n" +
         valued + "    end\nend\n\n";
}

// Fish gets the tokens before the cursor from commandline -opc. A word like --path=x stays one
// token that matches no name in the valued list, so the word after it is not skipped. The final
// line turns file completion off by default, so only the rules below offer file names.
constexpr const char* kFishPath = R"(# The command path typed so far; option values are skipped.
function __mirelo_path
    set -l words (commandline -opc)
    set -l path ''
    set -l skip 0
    for word in $words[2..-1]
        if test $skip -eq 1
            set skip 0
        else if string match -q -- '-*' $word
            if contains -- $word (__mirelo_valued $path)
                set skip 1
            end
        else if contains -- $word (__mirelo_commands $path)
            set path (string trim -- "$path $word")
        end
    end
    echo $path
end

function __mirelo_at
    set -l path (__mirelo_path)
    test "$path" = "$argv[1]"
end

complete -c mirelo -f
)";

}  // namespace

std::string bash_completion(const CommandInfo& program) {
  const auto nodes = command_nodes(program);
  return std::string("# bash completion for mirelo, ") + kGeneratedNote + "\n\n" +
         bash_tables(program, nodes) + kBashMain;
}

std::string zsh_completion(const CommandInfo& program) {
  const auto nodes = command_nodes(program);
  std::string out = std::string("#compdef mirelo\n# zsh completion for mirelo, ") + kGeneratedNote + "\n\n";
  // Children first, so each function exists before the one that calls it is read.
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) out += zsh_function(*node, program, nodes);
  // When the file is loaded as the _mirelo function itself, it completes straight away; when it is
  // sourced, it registers _mirelo for the command instead.
  out += "if [[ $funcstack[1] == _mirelo ]]; then\n  _mirelo \"$@\"\nelse\n  compdef _mirelo mirelo\nfi\n";
  return out;
}

std::string fish_completion(const CommandInfo& program) {
  const auto nodes = command_nodes(program);
  std::string out = std::string("# fish completion for mirelo, ") + kGeneratedNote + "\n\n" +
                    fish_tables(program, nodes) + kFishPath + "\n";
  // Global options are added once with no condition, so fish offers them after any command path.
  for (const OptionInfo& option : program.options)
    if (option.global) out += fish_option(option, "");
  for (const CommandNode& node : nodes) {
    // The condition runs __mirelo_at with the sh-quoted path inside a fish-quoted word: for "theme
    // pull" it reads -n '__mirelo_at \'theme pull\''.
    const std::string condition = " -n " + fish_quote("__mirelo_at " + sh_quote(node.path));
    out += "\n";
    for (const CommandInfo& sub : node.command->subcommands) {
      if (sub.hidden) continue;
      out += "complete -c mirelo" + condition + " -a " + sub.name;
      if (!sub.description.empty()) out += " -d " + fish_quote(sub.description);
      out += "\n";
    }
    for (const OptionInfo& option : node.command->options)
      if (!option.global) out += fish_option(option, condition);
    if (is_help_command(node)) {
      for (const CommandNode& sibling : nodes)
        if (sibling.path == parent_path(node))
          out += "complete -c mirelo" + condition + " -a " +
                 fish_quote(join_words(visible_subcommands(*sibling.command))) + "\n";
    } else {
      // Text positionals get no line, and the -f in the header keeps file names from being offered
      // for them.
      for (const OptionInfo& positional : node.command->positionals)
        if (positional.value == ValueKind::directory)
          out += "complete -c mirelo" + condition + " -a '(__fish_complete_directories (commandline -ct))'\n";
        else if (positional.value == ValueKind::file)
          out += "complete -c mirelo" + condition + " -F\n";
    }
  }
  return out;
}

}  // namespace mirelo::cli
