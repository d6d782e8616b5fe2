#include <string>
#include <vector>

#include "api/api.hpp"
#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "platform/fs.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"
#include "workspace/safe_write.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::commands {

namespace {

// Every destination is vetted before the first download, so a refused overwrite
// leaves the theme directory exactly as it was.
Status check_destination(const Pull& args, std::string_view path) {
  TRY_ASSIGN(destination, workspace::resolve_theme_file(args.selection.path, path));
  const auto status = platform::file_status(destination, platform::FollowLinks::yes);
  if (!status) return support::ok();
  // A directory cannot be replaced by any flag, so say so rather than suggest --force.
  if (status->kind == platform::FileKind::directory)
    return support::fail("Destination is a directory: " + destination.string());
  if (!args.force && !args.dry_run)
    return support::fail("Local file exists: " + destination.string() + ". Use --force to overwrite.");
  return support::ok();
}

// Returns the number of bytes written.
support::Result<std::uint64_t> transfer(const Pull& args, api::ApiClient& client, std::string_view path) {
  // Only one downloaded file is held at a time; it is released when this returns.
  TRY_ASSIGN(bytes, api::download_file(client, path));
  TRY_ASSIGN(destination, workspace::resolve_theme_file(args.selection.path, path));
  // Without --force the write itself refuses to clobber a file created since the check.
  const auto replace = args.force ? workspace::Replace::yes : workspace::Replace::no;
  TRY(workspace::write_file_atomically(destination, bytes, replace));
  return bytes.size();
}

}  // namespace

Status pull(const Pull& args, const ResolvedConfig& config) {
  // Ctrl+C, kill or a hang-up ends the pull between two files (abandoning a download in
  // progress), so the file being written is either complete or not there at all.
  if (!platform::install_stop_handler()) return support::fail("Unexpected system error");
  TRY_ASSIGN(matcher, workspace::build_selection_matcher(args.selection));
  TRY_ASSIGN(client, api::build_api_client(config, {.limits = {}, .cancel = platform::stop_requested}));
  TRY_ASSIGN(remote, platform::unless_stopped(api::list_remote_files(client)));
  const std::vector<std::string> selected = sync::selected_paths(matcher, remote);

  TRY(workspace::check_no_file_directory_clash(selected));
  for (const std::string& path : selected) TRY(check_destination(args, path));

  support::Progress progress(!args.dry_run && sync::progress_shown(config), "Pulling", selected.size());
  for (const std::string& path : selected) {
    TRY(platform::check_not_stopped());
    std::uint64_t written = 0;
    if (!args.dry_run) {
      TRY_ASSIGN(bytes, platform::unless_stopped(transfer(args, client, path)));
      written = bytes;
    }
    const char* word = args.dry_run ? "would pull" : "pulled";
    TRY(progress.step(written, [&] { return sync::print_progress(config, word, path); }));
  }
  progress.finish();

  support::JsonValue result = support::JsonValue::object();
  result["command"] = "pull";
  result["dry_run"] = args.dry_run;
  result["files"] = sync::path_array(selected);
  const std::string summary =
      std::to_string(selected.size()) + " files " + (args.dry_run ? "selected" : "downloaded") + ".";
  return support::emit_result(config.json, result, summary);
}

}  // namespace mirelo::commands
