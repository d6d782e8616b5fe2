#pragma once
// Shell completions and the manual page, written from the command tree at build time
// (tools/shell_docs.cpp), so that they follow every change to the grammar.

#include <string>
#include <string_view>

#include "cli/command_tree.hpp"

namespace mirelo::cli {

// A script for bash-completion's completions folder (`complete -F _mirelo mirelo`).
std::string bash_completion(const CommandInfo& program);

// A `#compdef mirelo` function file for zsh's fpath.
std::string zsh_completion(const CommandInfo& program);

// `complete -c mirelo ...` lines for fish's vendor_completions.d.
std::string fish_completion(const CommandInfo& program);

// The manual page mirelo(1) in roff with the man macros.
std::string manual_page(const CommandInfo& program, std::string_view version);

}  // namespace mirelo::cli
