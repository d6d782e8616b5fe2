/*
 * Checks that the manual page and the zsh, fish and bash completion scripts built from one command
 * tree escape what each format treats specially. awkward_program builds a root with a global text
 * option whose help holds quotes, brackets and a backslash, and a "run" subcommand whose directory
 * option has a note and a default that begin with a dot. Each test renders that tree and searches
 * the output for exact escaped fragments. The manual page test also scans every line, so that only
 * the known roff requests begin with a dot or an apostrophe.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/command_tree.hpp"
#include "cli/shell_docs.hpp"

using namespace mirelo;
using cli::CommandInfo;
using cli::OptionInfo;
using cli::ValueKind;

namespace {

// A small tree whose texts hold what each output format must escape.
CommandInfo awkward_program() {
  OptionInfo global;
  global.names = {"-q", "--quote"};
  global.value_name = "TEXT";
  global.value = ValueKind::text;
  global.help = "Say 'it' [loudly] with a \\ backslash";
  global.variable = "THEME_QUOTE";
  global.global = true;
  OptionInfo path;
  path.names = {"--path"};
  path.value_name = "PATH";
  path.value = ValueKind::directory;
  // In roff, a dot at the start of a line begins a request, so both the note and the default "."
  // need guarding once they are written out.
  path.note = ".starts like a roff request";
  path.default_value = ".";
  CommandInfo leaf;
  leaf.name = "run";
  leaf.description = "Run it; don't stop";
  leaf.options = {path};
  CommandInfo program;
  program.description = "A program";
  program.options = {global};
  program.subcommands = {leaf};
  return program;
}

}  // namespace

TEST(CliShellDocs, ManualPageEscapesRoff) {
  const std::string page = cli::manual_page(awkward_program(), "9.9.9");
  EXPECT_NE(page.find(".TH MIRELO 1 \"\" \"mirelo 9.9.9\""), std::string::npos);
  // Names are set in bold with each hyphen written as \-, the value name is in italics, the
  // backslash in the help becomes \e, and the environment variable is appended to the text.
  EXPECT_NE(
      page.find("\\fB\\-q\\fR, \\fB\\-\\-quote\\fR \\fITEXT\\fR\nSay 'it' [loudly] with a \\e backslash "
                "(environment: \\fBTHEME_QUOTE\\fR)\n"),
      std::string::npos)
      << page;
  // The zero-width \& in front of each leading dot keeps the note line and the bolded default from
  // being read as requests.
  EXPECT_NE(page.find("\n\\&.starts like a roff request (default: \\fB\\&.\\fR)\n"), std::string::npos)
      << page;
  EXPECT_NE(page.find(".SS \"mirelo run\""), std::string::npos);
  // No text line may begin a request by accident.
  for (std::size_t start = 0; start < page.size();) {
    const auto end = page.find('\n', start);
    // On the last line, end is npos, so end - start is huge, and substr clamps it to the rest of
    // the page.
    const std::string line = page.substr(start, end - start);
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      EXPECT_TRUE(line.starts_with(".TH") || line.starts_with(".SH") || line.starts_with(".SS") ||
                  line == ".TP" || line == ".PP" || line == ".nh" || line == ".RS" || line == ".RE" ||
                  line == ".nf" || line == ".fi" || line.starts_with(".\\\""))
          << line;
    }
    // Without this npos check, end + 1 would wrap to 0 and the loop would never stop.
    start = end == std::string::npos ? page.size() : end + 1;
  }
}

TEST(CliShellDocs, CompletionsQuoteTheirWords) {
  const CommandInfo program = awkward_program();
  const std::string zsh = cli::zsh_completion(program);
  // Inside zsh single quotes, a quote is written as '\'', while brackets and the backslash get a
  // backslash so the option spec stays intact; the (-q --quote) group makes each name hide the
  // other once used.
  EXPECT_NE(zsh.find("'(-q --quote)--quote=[Say '\\''it'\\'' \\[loudly\\] with a \\\\ backslash]:TEXT: '"),
            std::string::npos)
      << zsh;
  // The directory value kind becomes _files -/, which completes folders only.
  EXPECT_NE(zsh.find("'--path=[.starts like a roff request]:PATH:_files -/'"), std::string::npos) << zsh;
  EXPECT_NE(zsh.find("'run:Run it; don'\\''t stop'"), std::string::npos) << zsh;

  const std::string fish = cli::fish_completion(program);
  // In the fish line, -r marks that the option takes a value and -f turns off file completion, as
  // expected for a text value; quotes inside the description are escaped as \'.
  EXPECT_NE(
      fish.find("complete -c mirelo -s q -l quote -r -f -d 'Say \\'it\\' [loudly] with a \\\\ backslash'\n"),
      std::string::npos)
      << fish;
  EXPECT_NE(fish.find("-a run -d 'Run it; don\\'t stop'"), std::string::npos) << fish;

  const std::string bash = cli::bash_completion(program);
  // Bash keys each case on the subcommand, and the reply lists both its own options and the
  // inherited global ones; "subcommand|option" keys give the kind of value to complete.
  EXPECT_NE(bash.find("    'run') REPLY='--path -q --quote' ;;\n"), std::string::npos) << bash;
  EXPECT_NE(bash.find("    'run|--path') REPLY=directory ;;\n"), std::string::npos) << bash;
  EXPECT_NE(bash.find("    'run|--quote') REPLY=text ;;\n"), std::string::npos) << bash;
}
