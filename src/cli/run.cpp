#include "cli/run.hpp"

#include <variant>

#include "commands/commands.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"
#include "update/update.hpp"

namespace mirelo::cli {

namespace {

using config::ResolvedConfig;
using support::Status;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang does not deduce aggregate bases without a guide.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Status dispatch(const ThemeCommand& command, const ResolvedConfig& config) {
  return std::visit(Overloaded{
                        [&](const auto& args) { return commands::run(args, config); },
                        [&](const Unavailable& reserved) -> Status {
                          return support::fail(unavailable_command_error(reserved.command->name,
                                                                         reserved.command->capability));
                        },
                    },
                    command);
}

// The one place that routes stop signals to the stop flag, for the commands whose rows ask
// for it and for an update's installation.
Status route_stop_signals() {
  if (auto installed = platform::install_stop_handler(); !installed)
    return support::fail("Unexpected system error", installed.error());
  return support::ok();
}

Status run_update(const Update& update, bool json, const update::UpdateEnvironment& environment) {
  if (!update.check) TRY(route_stop_signals());
  TRY_ASSIGN(report, update::run_update(update.check ? update::CheckOnly::yes : update::CheckOnly::no,
                                        update::Automatic::no, environment));
  // The report's JSON keeps a fixed key order, so it arrives formatted and goes out as text.
  return support::emit_result(false, {}, update::format_update_report(report, json));
}

// The daily update check follows success only, so a failing command is never slowed
// down or its error line followed by update notices.
Status run_then_auto_update(const Cli& cli, const ThemeCommand& command, const ProgramSwitches& switches) {
  TRY(run_theme_command(command, cli.connection, switches.config));
  // After a stop request (a dev loop ended by Ctrl+C, say) the user wants out, not an update.
  if (cli.no_auto_update || platform::stop_requested()) return support::ok();
  // Without the stop handler the update is skipped, as it would be had the installation failed.
  if (route_stop_signals()) update::run_automatic_update(switches.update);
  return support::ok();
}

// watch is the dev loop that never pushes on start, whatever the command line says.
commands::Dev watch_as_dev(const Watch& watch) {
  commands::Dev dev = watch.args;
  dev.no_initial_push = true;
  return dev;
}

}  // namespace

Status run_theme_command(const ThemeCommand& command, const config::Connection& connection,
                         const config::Environment& environment) {
  TRY_ASSIGN(config, config::resolve_config(connection, environment));
  if (needs_stop_handler(command)) TRY(route_stop_signals());
  return dispatch(command, config);
}

Status run(const Cli& cli, const ProgramSwitches& switches) {
  return std::visit(
      Overloaded{
          [&](const Update& update) { return run_update(update, cli.connection.json, switches.update); },
          [&](const InternalApplyUpdate& apply) {
            return update::apply_staged_update(apply.destination, apply.sha256);
          },
          [&](const Theme& theme) { return run_then_auto_update(cli, theme.command, switches); },
          [&](const Download& alias) { return run_then_auto_update(cli, alias.args, switches); },
          [&](const Upload& alias) { return run_then_auto_update(cli, alias.args, switches); },
          [&](const Watch& alias) { return run_then_auto_update(cli, watch_as_dev(alias), switches); },
      },
      cli.command);
}

}  // namespace mirelo::cli
