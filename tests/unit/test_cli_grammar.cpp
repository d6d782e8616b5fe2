/*
 * Tests the command-line parser, which turns an argument list into either a parsed Cli record or a
 * ParseExit holding a status and the text for standard output and standard error. Usage errors end
 * with status 2 and write only to standard error; help and version end with 0 and write only to
 * standard output. Further tests cover how a stray exception becomes one line, how a close name is
 * suggested by edit distance, and the described command tree that help text is built from. The
 * helpers turn an unexpected outcome into a test failure plus a default value, so one wrong case
 * does not abort the rest.
 */
#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/command_tree.hpp"
#include "cli/grammar.hpp"
#include "cli/suggest.hpp"

using namespace mirelo;
using cli::Cli;
using cli::ParseExit;

namespace {

// Returns a default Cli after recording the failure, so later expectations fail plainly instead of
// std::get throwing bad_variant_access.
Cli parse_ok(const std::vector<std::string>& args) {
  auto parsed = cli::parse_command_line(args);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    ADD_FAILURE() << "parse ended with status " << exit->status << ": " << exit->err;
    return {};
  }
  return std::get<Cli>(parsed);
}

// The mirror of parse_ok: a successful parse is itself the failure here, and an empty ParseExit is
// returned.
ParseExit parse_exit(const std::vector<std::string>& args) {
  auto parsed = cli::parse_command_line(args);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) return *exit;
  ADD_FAILURE() << "parse unexpectedly succeeded";
  return {};
}

// When the command is not a Theme holding T, a static default T is returned by reference, so the
// reference stays valid after return. T must be default-constructible.
template <class T>
const T& theme_command(const Cli& parsed) {
  static const T empty{};
  const auto* theme = std::get_if<cli::Theme>(&parsed.command);
  if (theme == nullptr || !std::holds_alternative<T>(theme->command)) {
    ADD_FAILURE() << "not the expected theme command";
    return empty;
  }
  return std::get<T>(theme->command);
}

}  // namespace

// Global options are accepted before, between and after subcommands, under their aliases (-a,
// --authorization, --token, --base-url, --api-url) and in the "=value" form. The reserved
// "metafields pull" parses to Unavailable.
TEST(CliGrammar, GlobalOptionsAreAcceptedAtAnyDepth) {
  const std::vector<std::vector<std::string>> lines = {
      {"--json", "-a", "tok", "--base-url", "http://127.0.0.1:1", "theme", "metafields", "pull"},
      {"theme", "--json", "metafields", "--authorization", "tok", "pull", "--api-url", "http://127.0.0.1:1"},
      {"theme", "metafields", "pull", "--token", "tok", "--json", "--base-url=http://127.0.0.1:1"},
  };
  for (const auto& line : lines) {
    const Cli parsed = parse_ok(line);
    EXPECT_TRUE(parsed.connection.json);
    EXPECT_EQ(parsed.connection.token, "tok");
    EXPECT_EQ(parsed.connection.api_url, "http://127.0.0.1:1");
    EXPECT_EQ(theme_command<cli::Unavailable>(parsed).command->name, "metafields pull");
  }
}

// Repeated --only values accumulate in order, --ignore keeps its own list, and "--iterations 0" is
// kept as a value rather than absent. Giving only --token-file leaves token empty.
TEST(CliGrammar, RecordsCarryEveryOption) {
  const Cli parsed = parse_ok({"theme",
                               "dev",
                               "--only",
                               "assets/**",
                               "--ignore",
                               "b",
                               "--only",
                               "c",
                               "--only",
                               "d",
                               "--path",
                               "t",
                               "--ignore-settings",
                               "--delete",
                               "--interval",
                               "100",
                               "--iterations",
                               "0",
                               "--no-auto-update",
                               "--store",
                               "https://s.example",
                               "--theme",
                               "Dawn",
                               "--preview-url",
                               "https://p.example",
                               "--ca-file",
                               "roots.pem",
                               "-c",
                               "x.toml",
                               "--token-file",
                               "tok.txt"});
  const auto& dev = theme_command<commands::Dev>(parsed);
  EXPECT_EQ(dev.selection.only, (std::vector<std::string>{"assets/**", "c", "d"}));
  EXPECT_EQ(dev.selection.ignore, (std::vector<std::string>{"b"}));
  EXPECT_EQ(dev.selection.path, "t");
  EXPECT_TRUE(dev.selection.ignore_settings);
  EXPECT_TRUE(dev.delete_remote);
  EXPECT_FALSE(dev.no_initial_push);
  EXPECT_EQ(dev.interval, 100u);
  EXPECT_EQ(dev.iterations, 0u);
  EXPECT_TRUE(parsed.no_auto_update);
  EXPECT_EQ(parsed.connection.store, "https://s.example");
  EXPECT_EQ(parsed.connection.theme, "Dawn");
  EXPECT_EQ(parsed.connection.preview_url, "https://p.example");
  EXPECT_EQ(parsed.connection.ca_file, "roots.pem");
  EXPECT_EQ(parsed.connection.config, "x.toml");
  EXPECT_EQ(parsed.connection.token_file, "tok.txt");
  EXPECT_FALSE(parsed.connection.token);
  EXPECT_FALSE(parsed.connection.json);
}

// The values read when options are absent: interval 500, no iterations, path ".", init path
// "my-theme" unless a positional is given, package output "theme.zip".
TEST(CliGrammar, DefaultsWhenOptionsAreAbsent) {
  const Cli parsed = parse_ok({"theme", "dev"});
  const auto& dev = theme_command<commands::Dev>(parsed);
  EXPECT_EQ(dev.interval, 500u);
  EXPECT_FALSE(dev.iterations);
  EXPECT_EQ(dev.selection.path, ".");
  EXPECT_TRUE(dev.selection.only.empty());
  EXPECT_EQ(theme_command<commands::Init>(parse_ok({"theme", "init"})).path, "my-theme");
  EXPECT_EQ(theme_command<commands::Init>(parse_ok({"theme", "init", "shop", "--source", "s"})).path, "shop");
  EXPECT_EQ(theme_command<commands::Package>(parse_ok({"theme", "package"})).output, "theme.zip");
  // A leading zero still parses as decimal: "0100" gives 100.
  EXPECT_EQ(theme_command<commands::Dev>(parse_ok({"theme", "dev", "--interval", "0100"})).interval, 100u);
  EXPECT_EQ(theme_command<commands::Dev>(parse_ok({"theme", "dev", "--interval", "3600000"})).interval,
            3600000u);
  // 18446744073709551615 is 2^64 − 1, the largest 64-bit unsigned value, accepted for iterations;
  // one more is refused among the usage errors.
  EXPECT_EQ(theme_command<commands::Dev>(parse_ok({"theme", "dev", "--iterations", "18446744073709551615"}))
                .iterations,
            18446744073709551615u);
}

// Commands outside "theme", including the alias forms and internal-apply-update with its two
// positionals.
TEST(CliGrammar, TopLevelCommandsAndAliases) {
  const Cli download = parse_ok({"download", "--force", "--only", "x"});
  ASSERT_TRUE(std::holds_alternative<cli::Download>(download.command));
  EXPECT_TRUE(std::get<cli::Download>(download.command).args.force);
  EXPECT_EQ(std::get<cli::Download>(download.command).args.selection.only, std::vector<std::string>{"x"});

  const Cli upload = parse_ok({"upload", "--delete", "--yes"});
  ASSERT_TRUE(std::holds_alternative<cli::Upload>(upload.command));
  EXPECT_TRUE(std::get<cli::Upload>(upload.command).args.delete_remote);

  ASSERT_TRUE(std::holds_alternative<cli::Watch>(parse_ok({"watch", "--no-initial-push"}).command));

  const Cli update = parse_ok({"update", "--check", "--json"});
  ASSERT_TRUE(std::holds_alternative<cli::Update>(update.command));
  EXPECT_TRUE(std::get<cli::Update>(update.command).check);

  const Cli apply = parse_ok({"internal-apply-update", "/opt/mirelo", "abc123"});
  ASSERT_TRUE(std::holds_alternative<cli::InternalApplyUpdate>(apply.command));
  EXPECT_EQ(std::get<cli::InternalApplyUpdate>(apply.command).destination, "/opt/mirelo");
  EXPECT_EQ(std::get<cli::InternalApplyUpdate>(apply.command).sha256, "abc123");
}

TEST(CliGrammar, EveryReservedCommandParses) {
  for (const auto& reserved : cli::reserved_commands()) {
    std::vector<std::string> line{"theme"};
    std::string name(reserved.name);
    // Each space-separated word of a reserved name becomes its own argument: "metafields pull"
    // gives {"theme", "metafields", "pull"}. The name is erased through each space until only the
    // last word is left.
    for (std::size_t space; (space = name.find(' ')) != std::string::npos; name.erase(0, space + 1))
      line.push_back(name.substr(0, space));
    line.push_back(name);
    // Pointer equality shows the parse resolved to the reserved table's own entry, not to a copy.
    EXPECT_EQ(theme_command<cli::Unavailable>(parse_ok(line)).command, &reserved) << reserved.name;
  }
}

// Repeated single options (even a global one under a different alias or position), out-of-range or
// non-decimal numbers, missing or extra values, unknown subcommands, "-V" below the top level and
// a bare "--json" all end with status 2 and nothing on standard output.
TEST(CliGrammar, UsageErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> lines = {
      {"theme", "pull", "--path", "a", "--path", "b"},
      {"--json", "theme", "files", "--json"},
      {"-a", "x", "theme", "open", "--token", "y"},
      {"theme", "push", "--dry-run", "--dry-run"},
      {"theme", "dev", "--interval", "99"},
      {"theme", "dev", "--interval", "-5"},
      {"theme", "dev", "--interval", "0x100"},
      {"theme", "dev", "--iterations", "-1"},
      {"theme", "dev", "--iterations", "ten"},
      {"theme", "dev", "--iterations", "18446744073709551616"},
      {"theme", "pull", "--only"},
      {"theme", "pull", "--only", "a", "b"},
      {"theme", "bogus"},
      {"theme", "open", "pull"},
      {"theme", "metafields", "push"},
      {"theme", "init", "a", "b"},
      {"theme", "files", "--json=false"},
      {"internal-apply-update", "/only-destination"},
      {"theme", "-V"},
      {"--json"},
      {"theme", "--json"},
  };
  for (const auto& line : lines) {
    const ParseExit exit = parse_exit(line);
    EXPECT_EQ(exit.status, 2) << testing::PrintToString(line);
    EXPECT_EQ(exit.out, "") << testing::PrintToString(line);
    EXPECT_TRUE(exit.err.starts_with("error: ")) << exit.err;
  }
}

// Beyond an hour, and past what 64 bits hold (which once wrapped to no sleep at all), the
// interval is refused with the range it must lie in.
TEST(CliGrammar, IntervalOutsideItsRangeIsAUsageErrorNamingTheRange) {
  // 9223372036854775807 is 2^63 − 1 and 18446744073709551616 is 2^64, both far past the upper
  // bound. "0" and "99" fall below the minimum.
  for (const char* interval : {"99", "3600001", "9223372036854775807", "18446744073709551616", "0"}) {
    const ParseExit exit = parse_exit({"theme", "dev", "--interval", interval});
    EXPECT_EQ(exit.status, 2) << interval;
    EXPECT_NE(exit.err.find(std::string("Value ") + interval + " is not in the range 100 to 3600000"),
              std::string::npos)
        << exit.err;
  }
}

// A command that needs a subcommand prints usage for its own level, with the global options, to
// standard error and ends with status 2.
TEST(CliGrammar, BareCommandWithoutItsSubcommandShowsHelpOnStandardError) {
  for (const auto& [line, usage] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "Usage: mirelo "},
           {{"theme"}, "Usage: mirelo theme "},
           {{"theme", "metafields"}, "Usage: mirelo theme metafields "}}) {
    const ParseExit exit = parse_exit(line);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_NE(exit.err.find(usage), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("Global options:"), std::string::npos) << exit.err;
  }
}

// -V prints the name and version with a newline. Every form of help ends with 0 and writes nothing
// to standard error.
TEST(CliGrammar, HelpAndVersionGoToStandardOutput) {
  EXPECT_EQ(parse_exit({"-V"}).out, "mirelo 0.1.2\n");
  EXPECT_EQ(parse_exit({"--version"}).status, 0);
  for (const auto& line : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"help"},
                                                                {"help", "theme", "pull"},
                                                                {"theme", "help", "pull"},
                                                                {"theme", "pull", "-h"}}) {
    const ParseExit exit = parse_exit(line);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    EXPECT_NE(exit.out.find("Usage: mirelo"), std::string::npos);
  }
  EXPECT_NE(parse_exit({"help", "theme", "pull"}).out.find("Usage: mirelo theme pull [OPTIONS]"),
            std::string::npos);
}

// An exception that reaches the entry becomes one plain line, never a second one.
TEST(CliEntry, StrayExceptionsBecomeOneLine) {
  struct Case {
    std::exception_ptr stray;
    std::string line;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "Out of memory"},
      {std::make_exception_ptr(std::length_error("basic_string::_M_create")),
       "Unexpected failure: basic_string::_M_create"},
      {std::make_exception_ptr(std::runtime_error("two\nlines\r\tand a tab")),
       "Unexpected failure: two lines  and a tab"},
      {std::make_exception_ptr(42), "Unexpected failure"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::describe_stray_exception(c.stray), c.line);
}

// An adjacent swap counts as one edit ("psuh" to "push" is 1). "kitten" to "sitting" needs two
// substitutions and one insertion, 3.
TEST(CliSuggest, EditDistanceCountsSwapsOnce) {
  EXPECT_EQ(cli::edit_distance("push", "push"), 0u);
  EXPECT_EQ(cli::edit_distance("psuh", "push"), 1u);
  EXPECT_EQ(cli::edit_distance("psh", "push"), 1u);
  EXPECT_EQ(cli::edit_distance("", "dev"), 3u);
  EXPECT_EQ(cli::edit_distance("kitten", "sitting"), 3u);
}

// As the cases show, nothing is suggested for input under 3 characters, for a tie between two
// names, or when nothing is close. An input that begins exactly one name ("pack", "lang", "--dry")
// is taken as that name.
TEST(CliSuggest, OnlyOneCloseNameIsSuggested) {
  const std::vector<std::string> names{"pull",     "push", "dev", "diff", "package", "language-server",
                                       "--dry-run"};
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"psh", "push"},
      {"pul", "pull"},
      {"pu", std::nullopt},    // too short to guess
      {"pusl", std::nullopt},  // as near pull as push
      {"dif", "diff"},
      {"packge", "package"},
      {"pack", "package"},  // the only name it begins
      {"lang", "language-server"},
      {"xyzzy", std::nullopt},
      {"--dryrun", "--dry-run"},
      {"--dry", "--dry-run"},
  };
  for (const auto& [typed, expected] : cases) {
    const auto index = cli::closest_name(typed, names);
    EXPECT_EQ(index ? std::optional<std::string>(names[*index]) : std::nullopt, expected) << typed;
  }
}

// An error shows its first line, then an optional "Did you mean" line, then a blank line and the
// usage. A theme command typed at the top level is pointed to "theme push".
TEST(CliGrammar, MistakesKeepTheirFirstLineAndGainASuggestion) {
  const std::string unexpected = "error: The following argument was not expected: ";
  struct Case {
    std::vector<std::string> line;
    std::string first_line;
    std::string suggestion;  // empty: no guess
  };
  const Case cases[] = {
      {{"theme", "psh"}, unexpected + "psh", "push"},
      {{"theme", "push", "--dryrun"}, unexpected + "--dryrun", "--dry-run"},
      {{"theme", "dev", "--intervall=200"}, unexpected + "--intervall=200", "--interval"},
      {{"theme", "files", "--jsn"}, unexpected + "--jsn", "--json"},
      {{"updat"}, unexpected + "updat", "update"},
      {{"push", "--dry-run"},
       "error: The following arguments were not expected: push --dry-run",
       "theme push"},
      {{"theme", "metafields", "pul"}, unexpected + "pul", "pull"},
      {{"help", "theme", "chek"}, "error: Unknown command: chek", "check"},
      {{"theme", "bogus"}, unexpected + "bogus", ""},
      {{"theme", "files", "--bogus"}, unexpected + "--bogus", ""},
  };
  for (const Case& c : cases) {
    const ParseExit exit = parse_exit(c.line);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    const std::string hint = c.suggestion.empty() ? "" : "Did you mean '" + c.suggestion + "'?\n";
    EXPECT_TRUE(exit.err.starts_with(c.first_line + "\n" + hint + "\nUsage: ")) << exit.err;
  }
}

// find and option search one level by name. must returns a static default per T when an entry is
// missing, so a missing entry is reported as a failure and the chained lookups below still run.
TEST(CliCommandTree, HoldsEveryCommandWithItsOptions) {
  const cli::CommandInfo program = cli::describe_command_tree();
  const auto find = [](const cli::CommandInfo& parent, const std::string& name) -> const cli::CommandInfo* {
    for (const auto& sub : parent.subcommands)
      if (sub.name == name) return &sub;
    return nullptr;
  };
  const auto option = [](const cli::CommandInfo& command, const std::string& name) -> const cli::OptionInfo* {
    for (const auto& opt : command.options)
      for (const auto& n : opt.names)
        if (n == name) return &opt;
    return nullptr;
  };
  // An entry that must exist: a missing one fails the test instead of crashing it.
  const auto must = []<class T>(const T* found) -> const T& {
    static const T missing{};
    if (found != nullptr) return *found;
    ADD_FAILURE() << "missing entry";
    return missing;
  };

  const auto* theme = find(program, "theme");
  ASSERT_NE(theme, nullptr);
  const auto* dev = find(*theme, "dev");
  ASSERT_NE(dev, nullptr);
  const auto* interval = option(*dev, "--interval");
  ASSERT_NE(interval, nullptr);
  EXPECT_EQ(interval->value_name, "INTERVAL");
  // The default is kept as text, as it appears in help.
  EXPECT_EQ(interval->default_value, "500");
  EXPECT_TRUE(interval->help.empty());
  EXPECT_NE(interval->note.find("Milliseconds"), std::string::npos);
  EXPECT_EQ(must(option(*dev, "--path")).value, cli::ValueKind::directory);
  EXPECT_EQ(must(option(*dev, "--iterations")).value, cli::ValueKind::text);
  EXPECT_EQ(must(option(*dev, "--delete")).value, cli::ValueKind::none);  // a flag
  EXPECT_EQ(must(option(*dev, "--delete")).value_name, "");
  EXPECT_TRUE(must(option(*dev, "--only")).repeatable);
  EXPECT_EQ(option(*dev, "--json"), nullptr);  // global options belong to the program

  const auto* token = option(program, "--token");
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->names, (std::vector<std::string>{"-a", "--token"}));  // --authorization stays hidden
  EXPECT_EQ(token->variable, "THEME_AUTHORIZATION");
  EXPECT_TRUE(token->global);
  EXPECT_EQ(must(option(program, "--token-file")).value, cli::ValueKind::file);
  EXPECT_FALSE(must(option(program, "--version")).global);

  const auto& init = must(find(*theme, "init"));
  ASSERT_EQ(init.positionals.size(), 1u);
  EXPECT_EQ(init.positionals[0].value_name, "PATH");
  EXPECT_EQ(init.positionals[0].default_value, "my-theme");
  EXPECT_EQ(must(option(must(find(*theme, "package")), "--output")).value, cli::ValueKind::file);
  EXPECT_TRUE(must(find(program, "download")).hidden);
  EXPECT_NE(option(must(find(program, "download")), "--force"), nullptr);
  EXPECT_FALSE(must(find(program, "update")).hidden);
  EXPECT_EQ(must(find(must(find(*theme, "metafields")), "pull")).name, "pull");
}

// In the option list, --interval and --path show only their value name and default. The Notes
// section explains them and --token-file, and leaves out --only, whose own help line suffices.
TEST(CliGrammar, BareHelpLinesAreExplainedUnderNotes) {
  const std::string help = parse_exit({"theme", "dev", "--help"}).out;
  // The option list keeps these lines bare; the notes explain them.
  EXPECT_NE(help.find("\n  --interval INTERVAL [default: 500]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\n  --path PATH [default: .]\n"), std::string::npos) << help;
  const auto notes = help.find("\nNotes:\n");
  ASSERT_NE(notes, std::string::npos) << help;
  const std::string tail = help.substr(notes);
  for (const char* explained : {"--path PATH", "--interval INTERVAL", "--token-file TOKEN_FILE"})
    EXPECT_NE(tail.find(explained), std::string::npos) << explained;
  EXPECT_EQ(tail.find("--only"), std::string::npos);  // its help line says enough

  EXPECT_NE(parse_exit({"theme", "package", "--help"}).out.find("--force"), std::string::npos);
  // A positional such as init's PATH is explained under Notes as well.
  EXPECT_NE(parse_exit({"theme", "init", "--help"}).out.find("\nNotes:\n  PATH "), std::string::npos);
  EXPECT_NE(parse_exit({"update", "--help"}).out.find("--check"), std::string::npos);
}
