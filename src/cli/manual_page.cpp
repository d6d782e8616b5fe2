// The manual page mirelo(1): the command tree, plus the environment variables, files, limits,
// exit statuses and examples that the options alone do not tell.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_walk.hpp"
#include "cli/reserved.hpp"
#include "cli/shell_docs.hpp"

namespace mirelo::cli {

namespace {

// A named paragraph for the sections that entries renders: name becomes the bold tag, text the
// indented body.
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
     "1 writes a trace to standard error: the configuration file and the source of each setting (and, for "
     "an invalid file, the reader's reason with its line and column), every file or folder that the "
     "selection leaves out and the rule that did, every HTTP request (method, path, status, bytes, "
     "milliseconds) and the update steps. Never the token or a header value."},
    {"MIRELO_JOBS",
     "Threads that hash files during a scan and compress package entries: a whole number from 1 to 64 "
     "(other values are ignored). By default the processors mirelo may run on, at most 8. The output is "
     "the same for any value."},
    {"https_proxy, HTTPS_PROXY",
     "An HTTP proxy (http://host:port) through which every HTTPS request goes, to the Theme API and to the "
     "release server alike; https_proxy is read first."},
    {"http_proxy", "The proxy for plain-HTTP requests (HTTP_PROXY in upper case is not read)."},
    {"ALL_PROXY, all_proxy",
     "The proxy for any request whose scheme's own variable is unset; all_proxy is read first."},
    {"NO_PROXY, no_proxy",
     "Hosts reached without the proxy: a comma-separated list of host names or domains (example.test also "
     "covers api.example.test), or * for every host. A loopback URL (localhost, 127.x.x.x, [::1]) never "
     "goes through a proxy: plain HTTP is allowed only there, and a proxy would carry the token in clear "
     "text."},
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
    {"130, 143, 129",
     "Stopped by SIGINT (Ctrl+C), SIGTERM or SIGHUP: 128 plus the signal's number, with the line "
     "\"error: Interrupted by SIGINT\" (or SIGTERM, SIGHUP). pull, push, diff, check, package, dev's initial "
     "push and update stop before their next request or file and leave no half-written file behind. theme "
     "dev, once watching, finishes its cycle instead, prints its stopped event and exits 0."},
};

// How the token is chosen: it selects the remote theme, so what the command line names wins.
constexpr std::string_view kToken =
    "The token comes from the first of: --token (or -a), --token-file, THEME_AUTHORIZATION, "
    "THEME_TOKEN_FILE, the configuration file's token_file, its token. A --token-file named on the command "
    "line is always read, and a failure to read it is the error. Every other setting takes its option, "
    "else its environment variable, else the configuration file, else the default.";

// Fixed limits; no option or variable changes them.
constexpr Entry kLimits[] = {
    {"Theme API",
     "10 seconds to connect; 60 seconds for each wait: sending a request (an uploaded file included) and "
     "receiving the whole response head, and any stall in a body. A download may take up to 10 minutes as "
     "long as data keeps coming. The file tree and a download are limited to 64 MiB."},
    {"Release server",
     "2 seconds to connect; 15 seconds for the manifest (2 for the automatic update), 120 seconds for a "
     "release download."},
    {"theme dev", "A request still running 2 seconds after a stop is given up."},
    {"Transfers and retries",
     "--transfers N keeps up to N requests in flight, each on its own kept-alive connection; lines, JSON "
     "and the error reported are those of one request at a time. --retries N tries a request again after "
     "429, 502, 503, 504, a refused, reset or cut-off connection or no response within 60 seconds, waiting "
     "what Retry-After asks (more than 120 seconds ends the command) or else 1, 2, 4 ... seconds with "
     "jitter, at most 30; a 429 pauses every transfer. Each retry prints one notice on standard error."},
};

constexpr std::string_view kJson =
    "With --json every command prints its result as one compact JSON object on one line of standard "
    "output (theme dev: one per event: watching, pushed, deleted, stopped), with its keys in ascending "
    "byte order; the update report alone keeps the fixed order current, latest, available, action. A "
    "failure is never JSON: it is one \"error: \" line on standard error. docs/json.md, installed with "
    "the documentation, describes every result and event with an example.";

struct Example {
  std::string_view title;
  std::string_view lines;  // one command per line
};

constexpr Example kExamples[] = {
    {"Start a theme and push it for the first time",
     "mirelo theme init my-theme\n"
     "mirelo theme check --path my-theme\n"
     "mirelo --api-url https://theme-api.example-shop.test --token-file shop.token theme push --path "
     "my-theme"},
    {"In CI: settings from the environment, results as JSON, the exit status decides",
     "export THEME_API_BASE_URL=https://theme-api.example-shop.test THEME_TOKEN_FILE=/run/secrets/theme\n"
     "mirelo theme check --json > check.json\n"
     "mirelo theme push --delete --dry-run --json\n"
     "mirelo theme push --delete --yes --json > push.json"},
    {"Edit with the remote theme following: upload what changes, until Ctrl+C",
     "mirelo theme dev --path my-theme --delete"},
    {"Offline: check the theme, then archive the files a push would send",
     "mirelo theme check --path my-theme\n"
     "mirelo theme package --path my-theme --output my-theme.zip --force"},
    {"Keep mirelo current", "mirelo update --check\nmirelo update"},
};

// Text for roff: backslashes and hyphens escaped, and no line that starts like a request.
std::string roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    // A line starting with a dot or an apostrophe would be read by troff as a request; the
    // zero-width \& in front keeps it as text, so ".nf" at a line start becomes "\&.nf".
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    // A bare backslash would start an escape, so it becomes \e, which prints one; a hyphen becomes
    // \- so --path prints as two minus signs (\-\-path) rather than typographic hyphens.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    // Set after every character, so the dot check applies to the first character of each line of a
    // multi-line text, not only of the whole text.
    line_start = c == '\n';
  }
  return out;
}

// The text is escaped before the font escapes are added, so the markup itself is never escaped;
// \fR returns to roman, not to the previous font.
std::string bold(std::string_view text) {
  return "\\fB" + roff(text) + "\\fR";
}

std::string italic(std::string_view text) {
  return "\\fI" + roff(text) + "\\fR";
}

// A positional shows only its italic value name; an option shows each of its names in bold, joined
// by commas, then its value name in italic when it takes one.
std::string option_heading(const OptionInfo& option, bool positional) {
  if (positional) return italic(option.value_name);
  std::string heading;
  for (const std::string& name : option.names) heading += (heading.empty() ? "" : ", ") + bold(name);
  if (!option.value_name.empty()) heading += " " + italic(option.value_name);
  return heading;
}

// The description, then what the help screen shows in brackets: default and variable.
std::string option_item(const OptionInfo& option, bool positional) {
  // The description is escaped once here; everything appended afterwards is plain text or markup
  // that is already escaped, so the result must not pass through roff again.
  std::string text = roff(option.description());
  if (option.repeatable) text += "; may be given more than once";
  std::vector<std::string> facts;
  if (!option.default_value.empty()) facts.push_back("default: " + bold(option.default_value));
  if (!option.variable.empty()) facts.push_back("environment: " + bold(option.variable));
  if (!facts.empty()) {
    if (!text.empty()) text += " ";
    // There are at most two facts, so front and back cover them: one gives (default: 5), two give
    // (default: 5; environment: NAME), values in bold.
    text += "(" + facts.front() + (facts.size() > 1 ? "; " + facts.back() : "") + ")";
  }
  // .TP makes a tagged paragraph: the heading line is the tag and the text is indented below it.
  return ".TP\n" + option_heading(option, positional) + "\n" + text + "\n";
}

// Takes a pointer range so tables of different sizes share one renderer; callers pass std::begin
// and std::end of a table.
std::string entries(const Entry* begin, const Entry* end) {
  std::string out;
  for (const Entry* entry = begin; entry != end; ++entry)
    out += ".TP\n" + bold(entry->name) + "\n" + roff(entry->text) + "\n";
  return out;
}

// Each example's commands as typed: unfilled, so every command keeps its own line.
std::string examples() {
  std::string out;
  for (const Example& example : kExamples)
    out += ".PP\n" + roff(example.title) + ":\n.RS\n.nf\n" + roff(example.lines) + "\n.fi\n.RE\n";
  return out;
}

// Only positional arguments need a usage line; options and subcommands are listed below.
std::string synopsis(const CommandNode& node) {
  // An empty string adds nothing to the section, so a command without positionals starts straight
  // with its description.
  if (node.command->positionals.empty()) return {};
  std::string out = bold("mirelo " + node.path) + " [" + italic("OPTIONS") + "]";
  // Every positional is shown bracketed, as optional, after the OPTIONS placeholder.
  for (const OptionInfo& positional : node.command->positionals)
    out += " [" + italic(positional.value_name) + "]";
  return out + "\n";
}

// Reserved commands have no description of their own; what they are missing says more.
std::string description_of(const CommandNode& node) {
  for (const ReservedCommand& reserved : reserved_commands()) {
    // Node paths are the words after mirelo, so a reserved name matches as "theme " plus the name,
    // two-word names included; a match replaces the node's own description with what it lacks.
    if ("theme " + std::string(reserved.name) == node.path)
      return "Always fails: it requires " + std::string(reserved.capability) + ".";
  }
  return node.command->description;
}

std::string command_section(const CommandNode& node) {
  std::string out = ".SS \"" + roff("mirelo " + node.path) + "\"\n" + synopsis(node);
  // A command whose description is empty gets no empty paragraph.
  if (const std::string text = description_of(node); !text.empty()) out += ".PP\n" + roff(text) + "\n";
  // A help command keeps only its heading and description; its options are not listed.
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
  // command_nodes yields the tree as a flat list with each node's parent; the command sections
  // appear in this list's order.
  const auto nodes = command_nodes(program);
  std::string out =
      ".\\\" mirelo(1), generated from the command-line grammar; edit the grammar, not this file.\n";
  // .TH takes title, section, date, source and manual; the date field is left empty.
  out += ".TH MIRELO 1 \"\" \"mirelo " + roff(version) + "\" \"User Commands\"\n";
  // Option and variable names must not be hyphenated.
  out += ".nh\n";
  // The escaped \- separator in the NAME line is the form that whatis and apropos indexers look
  // for.
  out += ".SH NAME\nmirelo \\- " + roff(program.description) + "\n";
  out += ".SH SYNOPSIS\n" + bold("mirelo") + " [" + italic("OPTIONS") + "] " + italic("COMMAND") + " [" +
         italic("OPTIONS") + "]\n";
  out += ".SH DESCRIPTION\n" + roff(program.description) + "\n";
  if (!program.footer.empty()) {
    // Each footer line becomes its own paragraph: for "a\nb" the first pass takes a (start 0, end
    // 1) and the next takes b (start 2, no newline, so end is the size); a trailing newline leaves
    // start equal to the size, so no empty paragraph follows.
    for (std::size_t start = 0; start < program.footer.size();) {
      auto end = program.footer.find('\n', start);
      if (end == std::string::npos) end = program.footer.size();
      out += ".PP\n" + roff(program.footer.substr(start, end - start)) + "\n";
      start = end + 1;
    }
  }
  out += ".PP\nGlobal options are accepted before and after any command.\n";
  out += ".SH OPTIONS\n";
  // The program-level options are the ones accepted at any depth, as the sentence above says.
  for (const OptionInfo& option : program.options) out += option_item(option, false);

  out += ".SH COMMANDS\n";
  std::string legacy;
  for (const CommandNode& node : nodes) {
    // The root is skipped because its options are already under OPTIONS, and commands whose path
    // begins with internal- never appear.
    if (node.parent == nullptr || is_internal(node)) continue;
    // Hidden commands are collected apart and appended after every visible one, keeping their
    // relative order, under a heading of their own.
    const bool hidden = node.command->hidden;
    (hidden ? legacy : out) += command_section(node);
  }
  // The legacy heading appears only when at least one hidden command was collected.
  if (!legacy.empty()) out += ".SH LEGACY COMMANDS\nKept for scripts written for older tools.\n" + legacy;

  out += ".SH ENVIRONMENT\n";
  // Variables that back an option come first, taken from the tree and naming the option by its
  // last name; the fixed table and the token paragraph follow.
  for (const OptionInfo& option : program.options)
    if (!option.variable.empty())
      out += ".TP\n" + bold(option.variable) + "\nSupplies " + bold(option.names.back()) +
             " when the command line does not give it.\n";
  out += entries(std::begin(kEnvironment), std::end(kEnvironment));
  out += ".PP\n" + roff(kToken) + "\n";
  // The remaining sections come in this fixed order, each built from its table or paragraph above.
  out += ".SH FILES\n" + entries(std::begin(kFiles), std::end(kFiles));
  out += ".SH JSON OUTPUT\n" + roff(kJson) + "\n";
  out += ".SH LIMITS\n" + entries(std::begin(kLimits), std::end(kLimits));
  out += ".SH EXIT STATUS\n" + entries(std::begin(kExitStatus), std::end(kExitStatus));
  out += ".SH EXAMPLES\n" + examples();
  return out;
}

}  // namespace mirelo::cli
