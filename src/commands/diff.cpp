/*
 * Reports how the selected local theme files differ from the remote theme by content. The local
 * scan supplies digests, the remote listing is narrowed with selected_paths, and each local path
 * found remotely is downloaded on a transfer client through a HashingSink, so only its digest is
 * kept. The result callback sorts each path into changed or local_only and advances the progress
 * line by the bytes fetched. Selected remote paths with no local file become remote_only. The
 * three arrays go out as one JSON object, printed pretty in text mode too.
 */
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/transfer_pool.hpp"
#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"
#include "support/sha256.hpp"

namespace mirelo::commands {

using workspace::ThemePath;

namespace {

// A download hashed as it arrives; only its digest is kept.
class HashingSink final : public api::DownloadSink {
 public:
  Status write(std::string_view bytes) override {
    hash_.update(bytes);
    return support::ok();
  }
  // Discards what was hashed so far, so bytes from an abandoned attempt never reach the digest.
  Status restart() override {
    hash_ = support::Sha256();
    return support::ok();
  }
  support::Digest digest() { return hash_.finish(); }

 private:
  support::Sha256 hash_;
};

struct Fetched {
  support::Digest digest{};
  std::uint64_t bytes = 0;
};

}  // namespace

Status run(const Diff& args, const ResolvedConfig& config) {
  const Selection& selection = args.selection;
  TRY_ASSIGN(theme, workspace::LocalTheme::select(selection));
  TRY_ASSIGN(local, theme.scan({.workers = config.workers}));
  TRY_ASSIGN(clients, sync::transfer_clients(config));
  TRY_ASSIGN(remote_list, platform::unless_stopped(api::list_remote_files(clients.main())));
  const std::vector<ThemePath> selected = sync::selected_paths(theme, remote_list);
  const std::set<ThemePath> remote(selected.begin(), selected.end());

  std::vector<ThemePath> changed;
  std::vector<ThemePath> local_only;
  support::Progress progress(sync::progress_shown(config), "Comparing", local.size());
  const std::vector<ThemePath> paths = sync::paths_of(local);
  const Status compared = api::transfer_in_order(
      clients, paths.size(),
      [&](std::size_t index, api::ApiClient& client) -> support::Result<std::optional<Fetched>> {
        TRY(platform::check_not_stopped());
        // A path missing remotely skips the download and comes back empty, which the second
        // callback records as local_only with a zero-byte progress step.
        if (!remote.contains(paths[index])) return std::nullopt;
        // The tree carries no hashes, so the only way to compare is to fetch the bytes.
        HashingSink sink;
        TRY_ASSIGN(bytes, platform::unless_stopped(api::download_file(client, paths[index], sink)));
        return Fetched{sink.digest(), bytes};
      },
      [&](std::size_t index, std::optional<Fetched> fetched) {
        const ThemePath& path = paths[index];
        if (!fetched) {
          local_only.push_back(path);
          return progress.step(0);
        }
        // at cannot throw here, since every index comes from paths, which is built from local.
        if (fetched->digest != local.at(path).digest) changed.push_back(path);
        return progress.step(fetched->bytes);
      });
  // A failed or stopped comparison returns before finish, so no partial report is emitted.
  TRY(compared);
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
