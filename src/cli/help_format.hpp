#pragma once
// Help screens: the global options on every screen, hidden option aliases left out,
// and environment fallbacks shown with their current value unless secret.

#include <set>
#include <string>

#include <CLI/CLI.hpp>

namespace mirelo::cli {

// The option group that holds the options accepted at every depth.
inline constexpr const char* kGlobalGroup = "Global options";

class HelpFormatter : public CLI::Formatter {
 public:
  // `hidden_names`: long names (without "--") that work but stay out of help.
  // `secret_variables`: environment variables whose value help must never show.
  HelpFormatter(std::set<std::string> hidden_names, std::set<std::string> secret_variables);

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;
  std::string make_option(const CLI::Option* opt, bool is_positional) const override;
  std::string make_subcommand(const CLI::App* sub) const override;

 private:
  std::string make_option_groups(const CLI::App* app) const;
  std::string make_global_options(const CLI::App* app) const;

  std::set<std::string> hidden_names_;
  std::set<std::string> secret_variables_;
};

}  // namespace mirelo::cli
