/*
 * Builds the command-line grammar on CLI11 and does one of two things with it. It parses arguments
 * into a Cli record or into a ParseExit (a status plus the text for standard output and error), or
 * it describes the whole grammar as a CommandInfo tree. CommandLine declares the root's global
 * options and subcommands, and each command that can be run registers a maker that reads its
 * parsed options into its record after a successful parse. Theme subcommands come from the
 * kThemeCommands rows, which also decide which records need a stop handler. A subcommand's options
 * are declared only when its name occurs in the arguments, unless the whole tree is requested.
 */
#include "cli/grammar.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command_tree.hpp"
#include "cli/help_format.hpp"
#include "cli/suggest.hpp"
#include "config/settings.hpp"
#include "platform/fs.hpp"
#include "support/text.hpp"
#include "support/version.hpp"

namespace mirelo::cli {

namespace {

using CLI::App;
using CLI::Option;

constexpr const char* kProgramName = "mirelo";
// Long names that work but stay out of help, completions and the manual: a setting's long
// names after its first.
std::set<std::string> hidden_aliases() {
  // setting.option lists names separated by commas. Every long name after the first is hidden and
  // short names never are: "-a,--one,--two" hides "two", stored without its dashes to match
  // CLI11's long names.
  std::set<std::string> hidden;
  for (const auto& setting : config::settings()) {
    bool first = true;
    for (const auto name : support::split(setting.option, ',')) {
      if (!name.starts_with("--")) continue;
      if (!first) hidden.emplace(name.substr(2));
      first = false;
    }
  }
  return hidden;
}

// Variables whose values help never shows.
std::set<std::string> secret_variables() {
  // A secret setting without a variable adds nothing.
  std::set<std::string> secret;
  for (const auto& setting : config::settings())
    if (setting.secret == config::Secret::yes && !setting.variable.empty()) secret.emplace(setting.variable);
  return secret;
}

std::string version_line() {
  return std::string(kProgramName) + " " + std::string(support::program_version()) + "\n";
}

// ---- declaring options

Option* value_option(App& app, const std::string& names, const std::string& value_name,
                     const std::string& help) {
  // Repeats are allowed through to the post-parse check, which reports them uniformly.
  return app.add_option(names)
      ->description(help)
      ->type_name(value_name)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// disable_flag_override refuses a value written onto the flag, such as --force=false, so a flag is
// either present or absent.
Option* flag_option(App& app, const std::string& names, const std::string& help) {
  return app.add_flag(names)->description(help)->disable_flag_override();
}

// Digits only (no sign, no base prefix) and at least `minimum`; the library's own
// unsigned conversion would wrap negative numbers and read "010" as octal.
CLI::Validator unsigned_at_least(std::uint64_t minimum) {
  // An empty returned string means the value passed; any other text is the error CLI11 reports.
  // With a minimum of 0, as for --iterations, only the digits check remains.
  return CLI::Validator(
      [minimum](std::string& input) -> std::string {
        const auto value = support::parse_u64(input);
        if (!value) return "Value " + input + " is not an unsigned integer";
        if (*value < minimum) return "Value " + input + " is less than " + std::to_string(minimum);
        return {};
      },
      "", "");
}

// Digits only, within a count setting's range; anything else names the setting and its range.
CLI::Validator count_of(const config::Setting& setting) {
  // A value that fails to parse and one outside [least, most] get the same message, taken from the
  // setting, so both name its range. The setting is held by reference and must stay alive while
  // the grammar is in use.
  return CLI::Validator(
      [&setting](std::string& input) -> std::string {
        const auto value = support::parse_u64(input);
        const auto& range = setting.range;
        if (value && *value >= static_cast<std::uint64_t>(range.least) &&
            *value <= static_cast<std::uint64_t>(range.most))
          return {};
        return config::out_of_range_message(setting);
      },
      "", "");
}

// dev's longest sleep between two cycles: far beyond any use, and well inside every clock's and
// wait call's range.
constexpr std::uint64_t kLongestInterval = 3'600'000;

// Digits only, between `minimum` and `maximum`; a value too large for any integer type is
// out of range like any other, rather than "not an unsigned integer".
CLI::Validator unsigned_between(std::uint64_t minimum, std::uint64_t maximum) {
  // The digit check comes first, so a number too large for 64 bits, such as 99999999999999999999,
  // fails in parse_u64 and is reported as out of range rather than as a non-number. Input like
  // "-5" or "" fails the digit check instead.
  return CLI::Validator(
      [minimum, maximum](std::string& input) -> std::string {
        const bool digits = !input.empty() && input.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) return "Value " + input + " is not an unsigned integer";
        const auto value = support::parse_u64(input);
        if (!value || *value < minimum || *value > maximum)
          return "Value " + input + " is not in the range " + std::to_string(minimum) + " to " +
                 std::to_string(maximum);
        return {};
      },
      "", "");
}

// ---- reading parsed options

std::optional<std::string> text_of(const Option* opt) {
  // Returns nothing for an option that was not supplied; otherwise the last value wins, matching
  // the TakeLast policy of value options.
  if (opt->count() == 0) return std::nullopt;
  return opt->results().back();
}

bool flag_of(const Option* opt) {
  return opt->count() > 0;
}

std::optional<fs::path> path_of(const Option* opt) {
  const auto text = text_of(opt);
  if (!text) return std::nullopt;
  return platform::path_from_utf8(*text);
}

// ---- argument records

struct SettingOption {
  // Pairs a setting with the option declared for it, so that the setting's value and origin can be
  // traced back after parsing.
  const config::Setting* setting;
  Option* option;
};

struct GlobalOptions {
  Option* no_auto_update;
  std::vector<SettingOption> settings;
  Option* config;
  Option* json;
};

// Declares the root's global options in help order: --no-auto-update, then one value option per
// setting that has an option name, then --config and --json. Each setting's option also reads its
// environment variable; count settings get a range check, and settings that hold a path complete
// as files.
GlobalOptions add_global_options(App& root, OptionDetails& details) {
  auto global = [](Option* opt) { return opt->group(kGlobalGroup); };
  GlobalOptions o{};
  o.no_auto_update = global(flag_option(
      root, "--no-auto-update", "Disable the automatic daily CLI update (also MIRELO_AUTO_UPDATE=0)"));
  for (const auto& setting : config::settings()) {
    if (setting.option.empty()) continue;
    Option* opt = global(value_option(root, std::string(setting.option), std::string(setting.value_name),
                                      std::string(setting.help)))
                      ->envname(std::string(setting.variable));
    if (!setting.note.empty()) details.note(opt, std::string(setting.note));
    if (setting.merge == config::Merge::count) opt->check(count_of(setting));
    // A setting whose destination is a path member of Connection completes as a file in the
    // generated scripts.
    if (std::holds_alternative<std::optional<fs::path> config::Connection::*>(setting.given))
      details.kind(opt, ValueKind::file);
    o.settings.push_back({&setting, opt});
  }
  o.config = details.kind(
      global(value_option(root, "-c,--config", "CONFIG", "TOML config, or a legacy dunlin YAML config")),
      ValueKind::file);
  o.json = global(
      flag_option(root, "--json", "Print machine-readable result (dev emits one JSON object per event)"));
  return o;
}

// Options typed on the command line are in the parse order (global ones in the root's, since
// subcommands hand them up); a value from an environment variable never is.
config::Origin origin_of(const App& root, const GlobalOptions& o, const config::OptionField& field) {
  // A setting typed on the command line has its option in the root's parse order, so its origin is
  // command_line. One supplied only through its variable is not in that order and gets
  // environment, which is also the answer when the setting was not supplied at all.
  const auto& typed = root.parse_order();
  for (const auto& [setting, opt] : o.settings)
    if (setting->given == field && std::find(typed.begin(), typed.end(), opt) != typed.end())
      return config::Origin::command_line;
  return config::Origin::environment;
}

// Both token origins are read before the loop. The loop then copies each setting's last value into
// the Connection member it names, and leaves members of any other type untouched.
config::Connection read_connection(const App& root, const GlobalOptions& o) {
  config::Connection connection;
  connection.config = path_of(o.config);
  connection.json = flag_of(o.json);
  connection.token_origin = origin_of(root, o, &config::Connection::token);
  connection.token_file_origin = origin_of(root, o, &config::Connection::token_file);
  for (const auto& [setting, opt] : o.settings) {
    std::visit(
        [&, opt = opt](auto field) {
          using Field = decltype(field);
          // The type of the member pointer picks the conversion: text members take the text as
          // given, and path members go through the UTF-8 path conversion.
          if constexpr (std::is_same_v<Field, std::optional<std::string> config::Connection::*>)
            connection.*field = text_of(opt);
          else if constexpr (std::is_same_v<Field, std::optional<fs::path> config::Connection::*>)
            connection.*field = path_of(opt);
        },
        setting->given);
  }
  return connection;
}

struct SelectionOptions {
  Option* path;
  Option* only;
  Option* ignore;
  Option* ignore_settings;
};

SelectionOptions add_selection(App& app, OptionDetails& details) {
  // --path has only a note and no help text, so help shows it on a bare line with the note below;
  // its default is the current directory.
  Option* path = value_option(app, "--path", "PATH", "")->default_str(".");
  details.kind(details.note(path, "Theme directory to work in"), ValueKind::directory);
  return {
      path,
      value_option(app, "--only", "ONLY", "Include only matching paths; repeatable, e.g. --only 'assets/**'")
          ->take_all(),
      value_option(app, "--ignore", "IGNORE",
                   "Exclude matching paths; also reads .themeignore (glob patterns, no negation)")
          ->take_all(),
      flag_option(app, "--ignore-settings", "Do not transfer config/settings_data.json")};
}

workspace::Selection read_selection(const SelectionOptions& o) {
  workspace::Selection selection;
  if (auto path = path_of(o.path)) selection.path = std::move(*path);
  selection.only = o.only->results();
  selection.ignore = o.ignore->results();
  selection.ignore_settings = flag_of(o.ignore_settings);
  return selection;
}

// How a subcommand's parsed options become its argument record.
template <class Record>
using ReadRecord = std::function<Record()>;

// Each declares one command's options, in help order, and returns how to read them.

ReadRecord<commands::Pull> pull_options(App& app, OptionDetails& details) {
  const auto selection = add_selection(app, details);
  const Option* force = flag_option(
      app, "--force", "Allow overwriting existing local files; unrelated local files are retained");
  const Option* dry_run =
      details.note(flag_option(app, "--dry-run", ""), "Report what would be downloaded; write nothing");
  // The reader captures the Option pointers by value. CLI11's App owns those options, so the
  // reader runs from parse() while the CommandLine still exists.
  return [=] {
    return commands::Pull{
        .selection = read_selection(selection), .force = flag_of(force), .dry_run = flag_of(dry_run)};
  };
}

ReadRecord<commands::Push> push_options(App& app, OptionDetails& details) {
  const auto selection = add_selection(app, details);
  const Option* dry_run = details.note(flag_option(app, "--dry-run", ""),
                                       "Report what would be uploaded and deleted; change nothing remotely");
  const Option* delete_remote =
      flag_option(app, "--delete", "Remove selected remote files absent locally, after all uploads succeed");
  const Option* yes =
      flag_option(app, "--yes", "Required when --delete is supplied; inspect --dry-run first");
  return [=] {
    return commands::Push{.selection = read_selection(selection),
                          .dry_run = flag_of(dry_run),
                          .delete_remote = flag_of(delete_remote),
                          .yes = flag_of(yes)};
  };
}

ReadRecord<commands::Dev> dev_options(App& app, OptionDetails& details) {
  const auto selection = add_selection(app, details);
  const Option* no_initial_push =
      flag_option(app, "--no-initial-push", "Watch only; do not upload all files on startup");
  const Option* delete_remote =
      flag_option(app, "--delete", "Propagate deletions of previously observed local files");
  const Option* interval = details.note(
      value_option(app, "--interval", "INTERVAL", "")
          ->default_str("500")
          ->check(unsigned_between(100, kLongestInterval)),
      "Milliseconds between two polling cycles, 100 to " + std::to_string(kLongestInterval) + " (an hour)");
  const Option* iterations =
      value_option(app, "--iterations", "ITERATIONS", "Stop after N polling cycles (useful in automation)")
          ->check(unsigned_at_least(0));
  // The interval is assigned only when a value was supplied, so otherwise the record keeps its
  // own; iterations stays std::nullopt unless given.
  return [=] {
    commands::Dev dev{.selection = read_selection(selection),
                      .no_initial_push = flag_of(no_initial_push),
                      .delete_remote = flag_of(delete_remote),
                      .iterations = std::nullopt};
    // Both values passed the validator, so they parse.
    if (auto text = text_of(interval)) dev.interval = *support::parse_u64(*text);
    if (auto text = text_of(iterations)) dev.iterations = *support::parse_u64(*text);
    return dev;
  };
}

ReadRecord<commands::Init> init_options(App& app, OptionDetails& details) {
  Option* path = app.add_option("PATH")->default_str("my-theme");
  details.kind(details.note(path, "Directory to create the theme in"), ValueKind::directory);
  const Option* source =
      details.kind(value_option(app, "--source", "SOURCE",
                                "Copy a local theme directory; never needs git or another executable"),
                   ValueKind::directory);
  return [=] {
    commands::Init init;
    if (auto given = path_of(path)) init.path = std::move(*given);
    init.source = path_of(source);
    return init;
  };
}

ReadRecord<commands::Package> package_options(App& app, OptionDetails& details) {
  const auto selection = add_selection(app, details);
  Option* output = value_option(app, "--output", "OUTPUT", "")->default_str("theme.zip");
  details.kind(details.note(output, "Path of the ZIP archive to write"), ValueKind::file);
  const Option* force =
      details.note(flag_option(app, "--force", ""), "Replace an existing archive at the output path");
  return [=] {
    commands::Package package{.selection = read_selection(selection), .force = flag_of(force)};
    if (auto given = path_of(output)) package.output = std::move(*given);
    return package;
  };
}

// For commands that take only the selection options; Record must accept a Selection as its first
// aggregate member.
template <class Record>
ReadRecord<Record> selection_options(App& app, OptionDetails& details) {
  return [selection = add_selection(app, details)] { return Record{read_selection(selection)}; };
}

// For commands without options of their own; the global options still apply to them.
template <class Record>
ReadRecord<Record> no_options(App& /*app*/, OptionDetails& /*details*/) {
  return [] { return Record{}; };
}

// Commands that work through files or requests take a stop signal (Ctrl+C, kill, hang-up) as
// a request to stop cleanly, checked before each file or request, abandoning a transfer in
// progress: no file is left half-written, no progress line left drawn, and a check or
// comparison ends with the interruption instead of a verdict. The runner routes the signals.
enum class StopHandler { none, needed };

// One row of the theme table: the subcommand's name and description, whether it needs a stop
// handler, and the function that declares its options and returns their reader.
template <class Record>
struct CommandRow {
  const char* name;
  const char* description;
  StopHandler stop_handler;
  ReadRecord<Record> (*options)(App& app, OptionDetails& details);
};

// The subcommands of `theme` in the order of the help listing. A new command is its record
// and entry (commands/commands.hpp), its file, its options function above and its row here.
constexpr std::tuple kThemeCommands{
    CommandRow<commands::Pull>{"pull", "Download files; overwrite existing local files only with --force",
                               StopHandler::needed, pull_options},
    CommandRow<commands::Push>{"push", "Create or PATCH remote files without a delete/recreate gap",
                               StopHandler::needed, push_options},
    CommandRow<commands::Dev>{"dev", "Sync changes by content hash; optionally propagate local deletions",
                              StopHandler::needed, dev_options},
    CommandRow<commands::Info>{"info",
                               "Show configuration and authenticated remote file count (never prints token)",
                               StopHandler::none, no_options<commands::Info>},
    CommandRow<commands::Open>{"open",
                               "Print an explicitly configured preview URL (does not activate a theme)",
                               StopHandler::none, no_options<commands::Open>},
    CommandRow<commands::Init>{"init", "Create a minimal Halvaro theme, or copy a local starter",
                               StopHandler::none, init_options},
    CommandRow<commands::Check>{"check", "Check JSON, section schemas and theme structure locally",
                                StopHandler::needed, selection_options<commands::Check>},
    CommandRow<commands::Package>{"package", "Create a ZIP archive containing only selected theme files",
                                  StopHandler::needed, package_options},
    CommandRow<commands::Files>{"files", "List files inside the token's theme (not all shop themes)",
                                StopHandler::none, no_options<commands::Files>},
    CommandRow<commands::Diff>{"diff", "Compare local content with remote content", StopHandler::needed,
                               selection_options<commands::Diff>},
};

// ---- the whole grammar

std::string unexpected(const std::vector<std::string>& extras) {
  // One message covers all extras, singular or plural by count: two extras give "The following
  // arguments were not expected: a b".
  std::string message = extras.size() > 1 ? "The following arguments were not expected:"
                                          : "The following argument was not expected:";
  for (const std::string& extra : extras) message += " " + extra;
  return message;
}

// The names joined by spaces from the root down, e.g. "mirelo theme pull", used in help and usage
// lines.
std::string full_name(const App* app) {
  if (app->get_parent() == nullptr) return app->get_name();
  return full_name(app->get_parent()) + " " + app->get_name();
}

// Which subcommands get their options.
enum class Tree { named, whole };

// Only the subcommands named somewhere in the arguments get their options: a
// subcommand that is not named cannot be selected, and help listings show just its
// name and description. This keeps start-up from building the whole tree every time;
// the generated completions and manual ask for the whole tree.
class CommandLine {
 public:
  CommandLine(const std::vector<std::string>& args, Tree tree);
  std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args);
  CommandInfo describe() const { return describe(&root_); }

 private:
  using Maker = std::function<Command()>;
  struct HelpCommand {
    const App* app;
    const Option* names;
  };

  void leaf(const App* app, Maker maker) { leaves_.emplace_back(app, std::move(maker)); }
  // A plain word match anywhere in the arguments, so a subcommand's options are built even when
  // its name appears as another option's value; this only costs the extra declarations.
  bool named(const std::string& name) const {
    return tree_ == Tree::whole || std::find(args_.begin(), args_.end(), name) != args_.end();
  }
  void add_help_command(App& parent);
  void add_version_flag();
  void add_theme_commands(App& theme);
  template <class Record>
  void add_theme_command(App& theme, const CommandRow<Record>& row);
  void add_reserved_commands(App& theme);

  std::string help_of(const App* app) const {
    return formatter_->make_help(app, full_name(app), CLI::AppFormatMode::Normal);
  }
  ParseExit usage_error(const App* app, const std::string& message, const std::string& hint = "") const;
  std::string did_you_mean(const App* app, std::string typed) const;
  CommandInfo describe(const App* app) const;
  OptionInfo describe(const Option* opt) const;
  std::vector<const App*> selected_chain() const;
  std::optional<ParseExit> after_parse_checks(const std::vector<const App*>& chain) const;
  ParseExit help_command(const HelpCommand& help) const;

  // Held by reference, so the arguments must outlive the CommandLine, as they do in
  // parse_command_line, where both live for one call.
  const std::vector<std::string>& args_;
  Tree tree_;
  // Shared with the formatter, which reads each option's note and value kind from it.
  std::shared_ptr<OptionDetails> details_;
  std::shared_ptr<HelpFormatter> formatter_;
  App root_;
  GlobalOptions globals_{};
  // Each runnable command paired with the maker that reads its record; parse() picks the one whose
  // App ends the selected chain.
  std::vector<std::pair<const App*, Maker>> leaves_;
  // Every help subcommand declared, each placed beside the command it describes.
  std::vector<HelpCommand> help_commands_;
};

CommandLine::CommandLine(const std::vector<std::string>& args, Tree tree)
    : args_(args),
      tree_(tree),
      details_(std::make_shared<OptionDetails>()),
      formatter_(std::make_shared<HelpFormatter>(hidden_aliases(), secret_variables(), details_)),
      root_("Develop Halvaro themes. One binary, no runtime setup.", kProgramName) {
  // Set before any subcommand exists: subcommands inherit these. CLI11 would read "/x" as an
  // option on Windows, where it is an absolute path.
  root_.formatter(formatter_);
  // fallthrough passes options a subcommand does not know up to its parents, so global options
  // work after a subcommand, as in mirelo theme pull --json.
  root_.fallthrough();
  root_.allow_windows_style_options(false);
  add_version_flag();
  globals_ = add_global_options(root_, *details_);

  App* update =
      root_.add_subcommand("update", "Install the latest CLI release, or check availability with --check");
  const Option* check = details_->note(flag_option(*update, "--check", ""),
                                       "Only report whether a newer release exists; install nothing");
  // update's --check is declared on every run, unlike the options of the theme commands.
  leaf(update, [check] { return Command{Update{flag_of(check)}}; });

  // An empty group hides the command from help and marks it hidden in describe(). Both of its
  // arguments are required, so results().back() in the maker has a value by the time the maker
  // runs.
  App* apply = root_.add_subcommand("internal-apply-update", "")->group("");
  const Option* destination = details_->kind(apply->add_option("DESTINATION")->required(), ValueKind::file);
  const Option* sha256 = apply->add_option("SHA256")->required();
  leaf(apply, [destination, sha256] {
    return Command{InternalApplyUpdate{platform::path_from_utf8(destination->results().back()),
                                       sha256->results().back()}};
  });

  App* theme =
      root_.add_subcommand("theme", "Develop and synchronize a theme (Fennick-style command structure)");
  // Without "theme" in the arguments, theme gets no subcommands at all, and require_subcommand is
  // not set on it either.
  if (named("theme")) add_theme_commands(*theme);

  // The legacy aliases reuse the option functions of the theme commands and are hidden through
  // their empty group.
  App* download = root_.add_subcommand("download", "Legacy alias for theme pull")->group("");
  if (named("download"))
    leaf(download, [read = pull_options(*download, *details_)] { return Command{Download{read()}}; });
  App* upload = root_.add_subcommand("upload", "Legacy alias for theme push")->group("");
  if (named("upload"))
    leaf(upload, [read = push_options(*upload, *details_)] { return Command{Upload{read()}}; });
  App* watch = root_.add_subcommand("watch", "Legacy alias for theme dev --no-initial-push")->group("");
  if (named("watch")) leaf(watch, [read = dev_options(*watch, *details_)] { return Command{Watch{read()}}; });

  add_help_command(root_);
  // Set last: subcommands created earlier would otherwise inherit both.
  root_.require_subcommand(1);
  root_.footer(
      "The authorization token selects the remote theme. No command changes the live theme.\n"
      "Docs: https://github.com/halvaro/mirelo#readme");
}

// -V after a subcommand reaches the root only by fallthrough; the version flag
// belongs to the top level alone, so it is refused there.
void CommandLine::add_version_flag() {
  root_
      .add_flag_callback(
          "-V,--version",
          [this] {
            // The callback fires during parsing. A subcommand already selected means -V came after
            // it, as in mirelo theme -V, and that is refused as an extra argument.
            if (!root_.get_subcommands().empty()) throw CLI::ExtrasError({"--version"});
            throw CLI::CallForVersion(version_line(), 0);
          },
          "Print version")
      ->trigger_on_parse();
}

void CommandLine::add_help_command(App& parent) {
  App* help = parent.add_subcommand("help", "Show the help of this command or of the named subcommand");
  // Takes any number of command names, including none, and keeps them all: "help pull" shows the
  // parent's pull, and no name shows the parent itself.
  const Option* names = help->add_option("COMMAND")
                            ->expected(0, CLI::detail::expected_max_vector_size)
                            ->allow_extra_args()
                            ->take_all();
  help_commands_.push_back({help, names});
}

void CommandLine::add_theme_commands(App& theme) {
  // The fold declares the rows in tuple order, which is the help order; the reserved commands and
  // help follow them.
  std::apply([&](const auto&... row) { (add_theme_command(theme, row), ...); }, kThemeCommands);
  add_reserved_commands(theme);
  add_help_command(theme);
  theme.require_subcommand(1);
}

template <class Record>
void CommandLine::add_theme_command(App& theme, const CommandRow<Record>& row) {
  App* app = theme.add_subcommand(row.name, row.description);
  if (named(row.name)) leaf(app, [read = row.options(*app, *details_)] { return Command{Theme{read()}}; });
}

// Reserved commands are real subcommands without arguments; a two-word name
// ("metafields pull") is a group with its one required subcommand.
void CommandLine::add_reserved_commands(App& theme) {
  // Only the first reserved command carries the shared description; the others are declared with
  // none.
  bool first = true;
  for (const ReservedCommand& reserved : reserved_commands()) {
    const std::string name(reserved.name);
    const std::string description =
        first ? "Commands requiring additional Zedu APIs; fails with a precise explanation" : "";
    first = false;
    App* app = nullptr;
    // A one-word name becomes a direct subcommand of theme. A name "a b" makes a group a with the
    // single subcommand b, its own help command and a required subcommand.
    if (const auto space = name.find(' '); space == std::string::npos) {
      app = theme.add_subcommand(name, description);
    } else {
      App* group = theme.add_subcommand(name.substr(0, space), description);
      app = group->add_subcommand(name.substr(space + 1), "");
      add_help_command(*group);
      group->require_subcommand(1);
    }
    // The maker holds a pointer to the reserved table entry rather than a copy of it.
    leaf(app, [command = &reserved] { return Command{Theme{Unavailable{command}}}; });
  }
}

std::vector<const App*> CommandLine::selected_chain() const {
  // Follows the first selected subcommand at each level, so for mirelo theme pull the chain is
  // root, theme, pull; with nothing selected it is just the root.
  std::vector<const App*> chain{&root_};
  while (!chain.back()->get_subcommands().empty()) chain.push_back(chain.back()->get_subcommands().front());
  return chain;
}

ParseExit CommandLine::usage_error(const App* app, const std::string& message,
                                   const std::string& hint) const {
  // Status 2 with nothing on standard output. Standard error gets the error line, the hint
  // (possibly an empty line), the usage of app and a pointer to --help.
  return {2, "",
          "error: " + message + "\n" + hint + "\n" + formatter_->make_usage(app, full_name(app)) +
              "\nRun with --help for more information.\n"};
}

// A line naming the option or subcommand of `app` that `typed` was probably meant to
// be, or nothing. At the top level a theme subcommand counts too, typed without "theme".
std::string CommandLine::did_you_mean(const App* app, std::string typed) const {
  std::vector<std::string> keys;
  std::vector<std::string> shown;
  auto candidate = [&](std::string key, std::string text) {
    keys.push_back(std::move(key));
    shown.push_back(std::move(text));
  };
  // For an option, the candidates are every shown spelling of app's options plus the root's global
  // ones, and "--pth=x" is compared as "--pth".
  if (typed.starts_with("-")) {
    if (const auto equals = typed.find('='); equals != std::string::npos) typed.erase(equals);
    const App* root = &root_;
    auto options = app->get_options();
    if (app != root)
      for (const Option* opt :
           root->get_options([](const Option* o) { return o->get_group() == kGlobalGroup; }))
        options.push_back(opt);
    // describe() drops hidden aliases, so they are never suggested.
    for (const Option* opt : options)
      for (const std::string& name : describe(opt).names) candidate(name, name);
  } else {
    // Subcommands are filtered on a non-empty group, so hidden ones are never suggested.
    for (const App* sub : app->get_subcommands([](const App* s) { return !s->get_group().empty(); }))
      candidate(sub->get_name(), sub->get_name());
    if (app == &root_) {
      // At the top level the theme subcommands count too, shown with their prefix, so "pul" can
      // suggest "theme pull"; this builds the whole tree a second time.
      for (const CommandInfo& top : describe_command_tree().subcommands) {
        if (top.name != "theme") continue;
        for (const CommandInfo& sub : top.subcommands) candidate(sub.name, "theme " + sub.name);
      }
    }
  }
  const auto index = closest_name(typed, keys);
  // closest_name gives an index into keys, which is also the index into shown, or nothing.
  return index ? "Did you mean '" + shown[*index] + "'?\n" : "";
}

CommandInfo CommandLine::describe(const App* app) const {
  CommandInfo info;
  // The program's own name is stored as empty, matching the CommandNode paths, and an empty group
  // marks a command hidden.
  info.name = app->get_parent() == nullptr ? "" : app->get_name();
  info.description = app->get_description();
  info.footer = app->get_footer();
  info.hidden = app->get_group().empty();
  for (const Option* opt : app->get_options()) {
    auto& list = opt->get_positional() ? info.positionals : info.options;
    list.push_back(describe(opt));
  }
  // An empty filter returns every subcommand, hidden ones included.
  for (const App* sub : app->get_subcommands({})) info.subcommands.push_back(describe(sub));
  return info;
}

OptionInfo CommandLine::describe(const Option* opt) const {
  OptionInfo info;
  info.value = details_->kind_of(opt);
  info.help = opt->get_description();
  info.note = details_->note_of(opt);
  info.default_value = opt->get_default_str();
  info.variable = opt->get_envname();
  info.repeatable = opt->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
  info.global = opt->get_group() == kGlobalGroup;
  // A positional's one name is also its value name, e.g. PATH.
  if (opt->get_positional()) {
    info.names.push_back(opt->get_name(true, false));
    info.value_name = info.names.back();
    return info;
  }
  for (const std::string& name : opt->get_snames()) info.names.push_back("-" + name);
  for (const std::string& name : opt->get_lnames())
    if (!hidden_aliases().contains(name)) info.names.push_back("--" + name);
  // Flags expect no value, so their value_name stays empty.
  if (opt->get_expected_max() != 0) info.value_name = opt->get_type_name();
  return info;
}

std::optional<ParseExit> CommandLine::after_parse_checks(const std::vector<const App*>& chain) const {
  // A TakeLast option given more than once, e.g. --path a --path b, is refused against the last
  // command of the chain, even when the option belongs to the root.
  for (const App* app : chain) {
    for (const Option* opt : app->get_options()) {
      if (opt->count() > 1 && opt->get_multi_option_policy() != CLI::MultiOptionPolicy::TakeAll)
        return usage_error(chain.back(), opt->get_name() + " was given more than once");
    }
  }
  return std::nullopt;
}

ParseExit CommandLine::help_command(const HelpCommand& help) const {
  // Starting from help's parent, each name descends one level: mirelo theme help pull shows the
  // help of theme pull. An unknown name is a usage error with a suggestion.
  const App* target = help.app->get_parent();
  for (const std::string& name : help.names->results()) {
    const App* sub = nullptr;
    try {
      sub = target->get_subcommand(name);
    } catch (const CLI::OptionNotFound&) {
      return usage_error(help.app, "Unknown command: " + name, did_you_mean(target, name));
    }
    target = sub;
  }
  // Help asked for by name goes to standard output with status 0.
  return {0, help_of(target), ""};
}

std::variant<Cli, ParseExit> CommandLine::parse(const std::vector<std::string>& args) {
  try {
    // CLI11's vector overload consumes its arguments from the back, so they are passed in reverse.
    root_.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, e.what(), ""};
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, help_of(selected_chain().back()), ""};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, help_of(selected_chain().back()), ""};
  } catch (const CLI::RequiredError& e) {
    const App* app = selected_chain().back();
    // Bare means the command was typed with nothing after it: mirelo alone, or an argument list
    // ending in the command's own name, such as mirelo theme. In that case its help goes to
    // standard error with status 2.
    const bool bare = app->get_parent() == nullptr ? args.empty() : args.back() == app->get_name();
    if (bare && app->get_require_subcommand_min() > 0) return ParseExit{2, "", help_of(app)};
    // A mistyped subcommand is left over as an extra argument; naming it helps more
    // than saying that a subcommand is missing.
    if (const auto extras = root_.remaining(true); !extras.empty())
      return usage_error(app, unexpected(extras), did_you_mean(app, extras.front()));
    return usage_error(app, e.what());
  } catch (const CLI::ExtrasError& e) {
    const App* app = selected_chain().back();
    const auto extras = root_.remaining(true);
    // The first leftover word gets the suggestion, e.g. a mistyped option after a subcommand.
    return usage_error(app, e.what(), extras.empty() ? "" : did_you_mean(app, extras.front()));
  } catch (const CLI::ParseError& e) {
    return usage_error(selected_chain().back(), e.what());
  }

  const auto chain = selected_chain();
  if (auto exit = after_parse_checks(chain)) return *exit;
  // Help subcommands are checked before the makers, because a help command has no maker of its
  // own.
  for (const HelpCommand& help : help_commands_)
    if (help.app == chain.back()) return help_command(help);
  for (const auto& [app, maker] : leaves_) {
    if (app == chain.back())
      return Cli{.no_auto_update = flag_of(globals_.no_auto_update),
                 .connection = read_connection(root_, globals_),
                 .command = maker()};
  }
  // Reached when the last command of the chain has neither a help entry nor a maker.
  return usage_error(chain.back(), "A subcommand is required");
}

}  // namespace

bool needs_stop_handler(const ThemeCommand& command) {
  // std::get by type needs each record type to occur in exactly one row of kThemeCommands, or this
  // does not compile; Unavailable has no row, and the branch above keeps it from needing one.
  return std::visit(
      [](const auto& args) {
        using Record = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<Record, Unavailable>)
          return false;
        else
          return std::get<CommandRow<Record>>(kThemeCommands).stop_handler == StopHandler::needed;
      },
      command);
}

std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
  // A version request on its own needs no grammar: answering it here spares the most
  // frequent probe (the updater's among them) building the whole tree and an exception.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V"))
    return ParseExit{0, version_line(), ""};
  return CommandLine(args, Tree::named).parse(args);
}

CommandInfo describe_command_tree() {
  // With the whole tree requested, named() ignores the empty argument list.
  const std::vector<std::string> none;
  return CommandLine(none, Tree::whole).describe();
}

}  // namespace mirelo::cli
