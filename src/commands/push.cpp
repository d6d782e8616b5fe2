#include <set>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/transfer_pool.hpp"
#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"

namespace mirelo::commands {

namespace {

using workspace::ThemePath;

// Selected remote files with no local counterpart; excluded remote files are never touched.
std::vector<ThemePath> deletion_list(const workspace::LocalTheme& theme, const std::vector<ThemePath>& remote,
                                     const workspace::SelectedFileSet& local) {
  std::vector<ThemePath> doomed;
  for (const ThemePath& path : sync::selected_paths(theme, remote)) {
    if (!local.contains(path)) doomed.push_back(path);
  }
  return doomed;
}

Status upload_all(const Push& args, const ResolvedConfig& config, api::TransferClients& clients,
                  workspace::LocalTheme& theme, const workspace::SelectedFileSet& local,
                  const std::set<ThemePath>& remote) {
  // The upload reads each file itself, so the line counts files only.
  support::Progress progress(!args.dry_run && sync::progress_shown(config), "Pushing", local.size(),
                             support::ByteCount::unknown);
  const char* word = args.dry_run ? "would push" : "pushed";
  if (args.dry_run) {
    for (const auto& entry : local) {
      TRY(platform::check_not_stopped());
      TRY(progress.step(0, [&] { return sync::print_progress(config, word, entry.first); }));
    }
    return support::ok();
  }
  // The root is located where a bad root has always been reported (at the first upload's open),
  // and before the uploads run side by side.
  TRY(platform::check_not_stopped());
  TRY(theme.locate_root());
  const std::vector<ThemePath> paths = sync::paths_of(local);
  return api::transfer_in_order(
      clients, paths.size(),
      [&](std::size_t index, api::ApiClient& client) -> Status {
        const ThemePath& path = paths[index];
        TRY(platform::check_not_stopped());
        return platform::unless_stopped(
            api::upload_file(client, theme, path, sync::remote_state(remote, path)));
      },
      [&](std::size_t index) {
        return progress.step(0, [&] { return sync::print_progress(config, word, paths[index]); });
      });
}

Status delete_all(const Push& args, const ResolvedConfig& config, api::TransferClients& clients,
                  const std::vector<ThemePath>& doomed) {
  const char* word = args.dry_run ? "would delete" : "deleted";
  if (args.dry_run) {
    for (const ThemePath& path : doomed) {
      TRY(platform::check_not_stopped());
      TRY(sync::print_progress(config, word, path));
    }
    return support::ok();
  }
  return api::transfer_in_order(
      clients, doomed.size(),
      [&](std::size_t index, api::ApiClient& client) -> Status {
        TRY(platform::check_not_stopped());
        return platform::unless_stopped(api::delete_remote_file(client, doomed[index]));
      },
      [&](std::size_t index) { return sync::print_progress(config, word, doomed[index]); });
}

}  // namespace

Status run(const Push& args, const ResolvedConfig& config) {
  TRY_ASSIGN(theme, workspace::LocalTheme::select(args.selection));
  // The upload reads each file (and holds it to the limits) as it sends it; the scan only
  // finds the files, so each is read once.
  TRY_ASSIGN(local, theme.scan({.content = workspace::ScanContent::size_only, .workers = config.workers}));
  if (local.empty())
    return support::fail("No selected theme files; refusing to push an empty theme",
                         theme.why_nothing_selected());

  TRY_ASSIGN(clients, sync::transfer_clients(config));
  TRY_ASSIGN(remote_list, platform::unless_stopped(api::list_remote_files(clients.main())));
  const std::set<ThemePath> remote(remote_list.begin(), remote_list.end());

  std::vector<ThemePath> doomed;
  if (args.delete_remote) {
    doomed = deletion_list(theme, remote_list, local);
    if (!args.dry_run && !args.yes)
      return support::fail("--delete requires --yes. Review theme push --delete --dry-run first.");
  }

  // Deletions wait for every upload, so a failed push never leaves the remote theme smaller.
  TRY(upload_all(args, config, clients, theme, local, remote));
  TRY(delete_all(args, config, clients, doomed));

  support::JsonValue result = support::JsonValue::object();
  result["command"] = "push";
  result["deleted"] = sync::path_array(doomed);
  result["dry_run"] = args.dry_run;
  support::JsonValue files = support::JsonValue::array();
  for (const auto& entry : local) files.push_back(entry.first.str());
  result["files"] = std::move(files);
  const std::string summary = std::to_string(local.size()) + " files " +
                              (args.dry_run ? "selected" : "uploaded") + "; " +
                              std::to_string(doomed.size()) + " deletions.";
  return support::emit_result(config.json, result, summary);
}

}  // namespace mirelo::commands
