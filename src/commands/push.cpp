#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"

namespace mirelo::commands {

namespace {

// Selected remote files with no local counterpart; excluded remote files are never touched.
std::vector<std::string> deletion_list(const workspace::SelectionMatcher& matcher,
                                       const std::vector<std::string>& remote,
                                       const workspace::SelectedFileSet& local) {
  std::vector<std::string> doomed;
  for (const std::string& path : sync::selected_paths(matcher, remote)) {
    if (!local.contains(path)) doomed.push_back(path);
  }
  return doomed;
}

Status upload_all(const Push& args, const ResolvedConfig& config, api::ApiClient& client,
                  const workspace::SelectedFileSet& local, const std::set<std::string>& remote) {
  // Located at the first upload (where a bad root has always been reported), then reused.
  std::optional<workspace::ThemeRoot> root;
  // The upload reads each file itself, so the line counts files only.
  support::Progress progress(!args.dry_run && sync::progress_shown(config), "Pushing", local.size(),
                             support::ByteCount::unknown);
  for (const auto& entry : local) {
    const std::string& path = entry.first;
    TRY(platform::check_not_stopped());
    if (!args.dry_run) {
      if (!root) {
        TRY_ASSIGN(located, workspace::resolve_theme_root(args.selection.path));
        root = std::move(located);
      }
      const auto state = remote.contains(path) ? api::RemoteState::exists : api::RemoteState::missing;
      TRY(platform::unless_stopped(api::upload_file(client, *root, path, state)));
    }
    const char* word = args.dry_run ? "would push" : "pushed";
    TRY(progress.step(0, [&] { return sync::print_progress(config, word, path); }));
  }
  return support::ok();
}

Status delete_all(const Push& args, const ResolvedConfig& config, api::ApiClient& client,
                  const std::vector<std::string>& doomed) {
  for (const std::string& path : doomed) {
    TRY(platform::check_not_stopped());
    if (!args.dry_run) TRY(platform::unless_stopped(api::delete_remote_file(client, path)));
    TRY(sync::print_progress(config, args.dry_run ? "would delete" : "deleted", path));
  }
  return support::ok();
}

}  // namespace

Status push(const Push& args, const ResolvedConfig& config) {
  // Ctrl+C, kill or a hang-up ends the push before its next request, abandoning one in
  // progress, instead of killing it with its progress line still drawn.
  if (!platform::install_stop_handler()) return support::fail("Unexpected system error");
  TRY_ASSIGN(matcher, workspace::build_selection_matcher(args.selection));
  // The upload reads each file (and holds it to the limits) as it sends it; the scan only
  // finds the files, so each is read once.
  TRY_ASSIGN(local, workspace::scan_theme_directory(args.selection.path, matcher,
                                                    {.content = workspace::ScanContent::size_only}));
  if (local.empty())
    return support::fail("No selected theme files; refusing to push an empty theme",
                         workspace::explain_empty_selection(args.selection.path, matcher));

  TRY_ASSIGN(client, api::build_api_client(config, {.limits = {}, .cancel = platform::stop_requested}));
  TRY_ASSIGN(remote_list, platform::unless_stopped(api::list_remote_files(client)));
  const std::set<std::string> remote(remote_list.begin(), remote_list.end());

  std::vector<std::string> doomed;
  if (args.delete_remote) {
    doomed = deletion_list(matcher, remote_list, local);
    if (!args.dry_run && !args.yes)
      return support::fail("--delete requires --yes. Review theme push --delete --dry-run first.");
  }

  // Deletions wait for every upload, so a failed push never leaves the remote theme smaller.
  TRY(upload_all(args, config, client, local, remote));
  TRY(delete_all(args, config, client, doomed));

  support::JsonValue result = support::JsonValue::object();
  result["command"] = "push";
  result["deleted"] = sync::path_array(doomed);
  result["dry_run"] = args.dry_run;
  support::JsonValue files = support::JsonValue::array();
  for (const auto& entry : local) files.push_back(entry.first);
  result["files"] = std::move(files);
  const std::string summary = std::to_string(local.size()) + " files " +
                              (args.dry_run ? "selected" : "uploaded") + "; " +
                              std::to_string(doomed.size()) + " deletions.";
  return support::emit_result(config.json, result, summary);
}

}  // namespace mirelo::commands
