#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/grammar.hpp"
#include "cli/run.hpp"
#include "platform/environment.hpp"
#include "platform/random.hpp"
#include "platform/signals.hpp"
#include "platform/streams.hpp"
#include "platform/workers.hpp"
#include "support/log.hpp"

namespace mirelo::cli {

namespace {

void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int report_failure(const support::Error& error) {
  support::log::error(error.display());
  return 1;
}

// Every switch of the program's own is read here, once; the options' variables (THEME_*) are
// read by the command-line parser with their options, and MIRELO_DEBUG by the trace itself,
// which every layer writes.
ProgramSwitches read_program_switches() {
  using platform::environment_variable;
  const auto no_color = environment_variable("NO_COLOR");
  const auto home = environment_variable("HOME");
  const auto user_profile = environment_variable("USERPROFILE");
  return {.config = {.home = home,
                     .user_profile = user_profile,
                     .display = {.no_color = no_color && !no_color->empty(),
                                 .dumb_terminal = environment_variable("TERM") == "dumb"},
                     .workers = platform::worker_count(environment_variable("MIRELO_JOBS"))},
          .update = {.release_url = environment_variable("MIRELO_UPDATE_URL"),
                     .auto_update = environment_variable("MIRELO_AUTO_UPDATE"),
                     .ci = environment_variable("CI").has_value(),
                     .state = {.local_app_data = environment_variable("LOCALAPPDATA"),
                               .home = home,
                               .user_profile = user_profile}}};
}

int parse_and_run(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parse_command_line(args);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_all(stdout, exit->out);
    support::log::raw(exit->err);
    return exit->status;
  }
  const support::Status status = run(std::get<Cli>(parsed), read_program_switches());
  if (status) return 0;
  report_failure(status.error());
  // 1, or 128 + the signal's number for work that a stop signal cut short.
  return platform::stopped_exit_status();
}

}  // namespace

std::string describe_stray_exception(const std::exception_ptr& stray) {
  try {
    std::rethrow_exception(stray);
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& exception) {
    // A library's text may span lines; the failure is always exactly one line.
    std::string text = std::string("Unexpected failure: ") + exception.what();
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
  } catch (...) {
    return "Unexpected failure";
  }
}

int main_entry(int argc, char** argv) {
  // Before anything can open a file or a socket that would take a closed descriptor's place.
  if (auto prepared = platform::prepare_standard_streams(); !prepared)
    return report_failure(support::Error("Cannot prepare the standard streams", prepared.error()));
  if (auto ignored = platform::ignore_file_size_signal(); !ignored)
    return report_failure(support::Error("Unexpected system error", ignored.error()));
  platform::seed_library_random();
  try {
    return parse_and_run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Built without allocating: there is no memory to spare.
    support::log::raw("error: Out of memory\n");
    return 1;
  } catch (...) {
    // Describing it may allocate; if that fails too, the line above is still owed.
    try {
      return report_failure(support::Error(describe_stray_exception(std::current_exception())));
    } catch (...) {
      support::log::raw("error: Out of memory\n");
      return 1;
    }
  }
}

}  // namespace mirelo::cli
