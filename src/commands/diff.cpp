#include <set>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"
#include "support/sha256.hpp"

namespace mirelo::commands {

using workspace::ThemePath;

Status run(const Diff& args, const ResolvedConfig& config) {
  const Selection& selection = args.selection;
  TRY_ASSIGN(theme, workspace::LocalTheme::select(selection));
  TRY_ASSIGN(local, theme.scan({.workers = config.workers}));
  TRY_ASSIGN(client, api::build_api_client(config, {.limits = {}, .cancel = platform::stop_requested}));
  TRY_ASSIGN(remote_list, platform::unless_stopped(api::list_remote_files(client)));
  const std::vector<ThemePath> selected = sync::selected_paths(theme, remote_list);
  const std::set<ThemePath> remote(selected.begin(), selected.end());

  std::vector<ThemePath> changed;
  std::vector<ThemePath> local_only;
  support::Progress progress(sync::progress_shown(config), "Comparing", local.size());
  for (const auto& [path, scanned] : local) {
    TRY(platform::check_not_stopped());
    if (!remote.contains(path)) {
      local_only.push_back(path);
      TRY(progress.step(0));
      continue;
    }
    // The tree carries no hashes, so the only way to compare is to fetch the bytes.
    TRY_ASSIGN(bytes, platform::unless_stopped(api::download_file(client, path)));
    if (support::sha256(bytes) != scanned.digest) changed.push_back(path);
    TRY(progress.step(bytes.size()));
  }
  progress.finish();
  std::vector<ThemePath> remote_only;
  for (const ThemePath& path : selected) {
    if (!local.contains(path)) remote_only.push_back(path);
  }

  support::JsonValue result = support::JsonValue::object();
  result["changed"] = sync::path_array(changed);
  result["local_only"] = sync::path_array(local_only);
  result["remote_only"] = sync::path_array(remote_only);
  return support::emit_result(config.json, result, support::to_pretty_json(result));
}

}  // namespace mirelo::commands
