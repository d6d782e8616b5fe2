#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/grammar.hpp"
#include "cli/run.hpp"
#include "platform/signals.hpp"

namespace mirelo::cli {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main_entry(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parse_command_line(args);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_all(stdout, exit->out);
    write_all(stderr, exit->err);
    return exit->status;
  }
  const support::Status status = run(std::get<Cli>(parsed));
  if (status) return 0;
  write_all(stderr, "error: " + status.error().display() + "\n");
  // 1, or 128 + the signal's number for work that a stop signal cut short.
  return platform::stopped_exit_status();
}

}  // namespace mirelo::cli
