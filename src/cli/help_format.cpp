/*
 * Builds the help screens for a CLI11 command tree, adding per-option notes, value kinds, hidden
 * long names and environment variables to the library's defaults. OptionDetails maps option
 * pointers to a note and a ValueKind, and HelpFormatter reads these through a shared pointer.
 * make_help joins the sections in a fixed order: description, usage, positionals, named option
 * groups, root globals, notes, subcommands and footer. Each option and subcommand line has its
 * trailing spaces stripped.
 */
#include "cli/help_format.hpp"

#include <sstream>
#include <string_view>
#include <utility>

#include "platform/environment.hpp"
#include "platform/fs.hpp"

namespace mirelo::cli {

namespace {

// Climbs parent links until it reaches an app with no parent, so a root app returns itself.
const CLI::App* root_of(const CLI::App* app) {
  while (app->get_parent() != nullptr) app = app->get_parent();
  return app;
}

// The library pads the left column even when no description follows.
std::string without_trailing_blanks(std::string text) {
  std::string out;
  std::size_t line_start = 0;
  // Trims each line and restores a newline only where the input had one, so "a  \nb " becomes
  // "a\nb", and a final newline is kept.
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    std::string_view line(text.data() + line_start, line_end - line_start);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out += line;
    if (line_end < text.size()) out += '\n';
    line_start = line_end + 1;
  }
  return out;
}

}  // namespace

CLI::Option* OptionDetails::note(CLI::Option* opt, std::string text) {
  notes_[opt] = std::move(text);
  return opt;
}

CLI::Option* OptionDetails::kind(CLI::Option* opt, ValueKind value) {
  kinds_[opt] = value;
  return opt;
}

const std::string& OptionDetails::note_of(const CLI::Option* opt) const {
  // A shared empty string for options with no note, so a reference can be returned in every case
  // and callers test it with empty().
  static const std::string none;
  const auto found = notes_.find(opt);
  return found == notes_.end() ? none : found->second;
}

ValueKind OptionDetails::kind_of(const CLI::Option* opt) const {
  // Options that take no value are always reported as none, even if a kind was recorded for them;
  // value-taking options with no recorded kind default to text.
  if (opt->get_expected_max() == 0) return ValueKind::none;
  const auto found = kinds_.find(opt);
  return found == kinds_.end() ? ValueKind::text : found->second;
}

HelpFormatter::HelpFormatter(std::set<std::string> hidden_names, std::set<std::string> secret_variables,
                             std::shared_ptr<const OptionDetails> details)
    : hidden_names_(std::move(hidden_names)),
      secret_variables_(std::move(secret_variables)),
      details_(std::move(details)) {
  label("Positionals", "Arguments");
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
  std::string out = make_description(app);
  // The blank line after the description is added only when a description exists.
  if (!out.empty()) out += "\n";
  out += make_usage(app, name);
  out += make_positionals(app);
  out += make_option_groups(app);
  out += make_global_options(app);
  out += make_notes(app);
  out += make_subcommands(app, mode);
  const std::string footer = make_footer(app);
  if (!footer.empty()) out += "\n" + footer;
  return out;
}

std::string HelpFormatter::make_option_groups(const CLI::App* app) const {
  std::string out;
  for (const std::string& group : app->get_groups()) {
    // CLI11 treats options with an empty group name as hidden, so they get no section here.
    if (group.empty()) continue;
    auto options = app->get_options(
        [&group](const CLI::Option* opt) { return opt->get_group() == group && opt->nonpositional(); });
    if (!options.empty()) out += make_group(group, false, options);
  }
  return out;
}

std::string HelpFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
  return without_trailing_blanks(CLI::Formatter::make_option(opt, is_positional));
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
  return without_trailing_blanks(CLI::Formatter::make_subcommand(sub));
}

// Global options live on the root only (subcommands hand unknown options up to it),
// so every other screen lists them from there.
std::string HelpFormatter::make_global_options(const CLI::App* app) const {
  const CLI::App* root = root_of(app);
  // On the root, these options already appear among its own named groups.
  if (root == app) return {};
  auto options = root->get_options([](const CLI::Option* opt) { return opt->get_group() == kGlobalGroup; });
  return make_group(kGlobalGroup, false, options);
}

// Options whose help line stays bare are explained here, apart from the option list,
// for every option that this screen shows.
std::string HelpFormatter::make_notes(const CLI::App* app) const {
  auto shown = app->get_options([this](const CLI::Option* opt) {
    // The same test as the listing (positional, or in a named group) keeps notes limited to
    // options visible on this screen.
    return !details_->note_of(opt).empty() && (opt->get_positional() || !opt->get_group().empty());
  });
  const CLI::App* root = root_of(app);
  if (root != app) {
    // On subcommand screens, noted root globals are appended after the local ones, matching the
    // global section listed above.
    for (const CLI::Option* opt : root->get_options())
      if (opt->get_group() == kGlobalGroup && !details_->note_of(opt).empty()) shown.push_back(opt);
  }
  if (shown.empty()) return {};
  std::ostringstream out;
  out << "\nNotes:\n";
  for (const CLI::Option* opt : shown) {
    std::string name = make_option_name(opt, opt->get_positional());
    // Value-taking named options get their type name, so the note heading reads like the usage
    // form, such as "-n, --name TEXT".
    if (!opt->get_positional() && opt->get_expected_max() != 0) name += " " + opt->get_type_name();
    CLI::detail::format_help(out, name, details_->note_of(opt), column_width_);
  }
  return out.str();
}

std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool is_positional) const {
  if (is_positional) return opt->get_name(true, false);
  std::string names;
  auto append = [&names](const std::string& name) {
    if (!names.empty()) names += ", ";
    names += name;
  };
  for (const std::string& name : opt->get_snames()) append("-" + name);
  // Long names in hidden_names_ are left out, so an option with only hidden long names shows just
  // its short names, or nothing.
  for (const std::string& name : opt->get_lnames())
    if (!hidden_names_.contains(name)) append("--" + name);
  return names;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  std::string out;
  // Flags with type size zero get neither a type name nor a default.
  if (opt->get_type_size() != 0) {
    if (!opt->get_positional()) out += " " + opt->get_type_name();
    if (!opt->get_default_str().empty()) out += " [default: " + opt->get_default_str() + "]";
  }
  const std::string& variable = opt->get_envname();
  if (!variable.empty()) {
    out += " [env: " + variable;
    // A secret variable's name is still shown, but its current value never is.
    if (!secret_variables_.contains(variable)) {
      // An empty variable does not supply a value, so it is not shown as one either.
      const auto value = platform::environment_variable(variable.c_str());
      if (value && !value->empty()) out += "=" + *value;
    }
    out += "]";
  }
  return out;
}

}  // namespace mirelo::cli
