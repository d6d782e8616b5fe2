#pragma once
// Help screens: the global options on every screen, hidden option aliases left out,
// and environment fallbacks shown with their current value unless secret.

#include <map>
#include <memory>
#include <set>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/command_tree.hpp"

namespace mirelo::cli {

// The option group that holds the options accepted at every depth.
inline constexpr const char* kGlobalGroup = "Global options";

// What an option's help line does not carry: an explanation for an option whose line
// stays bare, and the kind of value it takes.
class OptionDetails {
 public:
  CLI::Option* note(CLI::Option* opt, std::string text);
  CLI::Option* kind(CLI::Option* opt, ValueKind value);
  // Empty when the option has no note.
  const std::string& note_of(const CLI::Option* opt) const;
  // `none` for a flag (it expects no value), else the declared kind, `text` by default.
  ValueKind kind_of(const CLI::Option* opt) const;

 private:
  std::map<const CLI::Option*, std::string> notes_;
  std::map<const CLI::Option*, ValueKind> kinds_;
};

class HelpFormatter : public CLI::Formatter {
 public:
  // `hidden_names`: long names (without "--") that work but stay out of help.
  // `secret_variables`: environment variables whose value help must never show.
  // `details`: the notes listed after the options.
  HelpFormatter(std::set<std::string> hidden_names, std::set<std::string> secret_variables,
                std::shared_ptr<const OptionDetails> details);

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;
  std::string make_option(const CLI::Option* opt, bool is_positional) const override;
  std::string make_subcommand(const CLI::App* sub) const override;

 private:
  std::string make_option_groups(const CLI::App* app) const;
  std::string make_global_options(const CLI::App* app) const;
  std::string make_notes(const CLI::App* app) const;

  std::set<std::string> hidden_names_;
  std::set<std::string> secret_variables_;
  std::shared_ptr<const OptionDetails> details_;
};

}  // namespace mirelo::cli
