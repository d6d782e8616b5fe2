#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "api/transfer_pool.hpp"
#include "commands/commands.hpp"
#include "commands/ordered_placer.hpp"
#include "commands/sync_common.hpp"
#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"
#include "workspace/local_theme.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::commands {

namespace {

namespace fs = std::filesystem;
using platform::Replace;
using platform::StagedFile;
using workspace::LocalTheme;
using workspace::ThemePath;

// Remote paths that differ only in case or Unicode form (theme paths compare by bytes) would be
// one file where the file system folds names: one download would overwrite the other, or fail
// half-way.
Status check_case_kept_apart(LocalTheme& theme, const std::vector<ThemePath>& selected) {
  for (const auto& [first, second] : workspace::case_only_differences(selected)) {
    TRY_ASSIGN(destination, theme.destination(second));
    if (platform::folds_case(destination.parent_path()))
      return support::fail(sync::one_file_here(first, second));
  }
  return support::ok();
}

// Every destination is vetted before the first download, so a refused overwrite
// leaves the theme directory exactly as it was.
Status check_destination(const Pull& args, LocalTheme& theme, const ThemePath& path) {
  TRY_ASSIGN(destination, theme.destination(path));
  const auto status = platform::file_status(destination, platform::FollowLinks::yes);
  if (!status) return support::ok();
  // A directory cannot be replaced by any flag, so say so rather than suggest --force.
  if (status->kind == platform::FileKind::directory)
    return support::fail("Destination is a directory: " + destination.string());
  if (!args.force && !args.dry_run)
    return support::fail("Local file exists: " + destination.string() + ". Use --force to overwrite.");
  return support::ok();
}

// A download written into its temporary sibling as it arrives, so no body is held in memory;
// a download tried again starts a fresh temporary file.
class StagedDownload final : public api::DownloadSink {
 public:
  explicit StagedDownload(fs::path destination) : destination_(std::move(destination)) {}

  Status write(std::string_view bytes) override {
    if (!file_) TRY(start());
    return file_->append(bytes);
  }
  Status restart() override {
    file_.reset();  // removes the temporary file
    return support::ok();
  }
  // The written file (created now for an empty download).
  support::Result<StagedFile> take() {
    if (!file_) TRY(start());
    return std::move(*file_);
  }

 private:
  Status start() {
    TRY_ASSIGN(file, StagedFile::create(destination_));
    file_.emplace(std::move(file));
    return support::ok();
  }

  fs::path destination_;
  std::optional<StagedFile> file_;
};

struct Downloaded {
  StagedFile file;
  std::uint64_t bytes = 0;
};

support::Result<Downloaded> download(api::ApiClient& client, LocalTheme& theme, const ThemePath& path) {
  TRY_ASSIGN(destination, theme.destination(path));
  StagedDownload sink(std::move(destination));
  TRY_ASSIGN(bytes, api::download_file(client, path, sink));
  TRY_ASSIGN(file, sink.take());
  return Downloaded{std::move(file), bytes};
}

Status transfer_all(const Pull& args, const ResolvedConfig& config, api::TransferClients& clients,
                    LocalTheme& theme, const std::vector<ThemePath>& selected) {
  // Without --force the commit itself refuses to clobber a file created since the check.
  support::Progress shown(sync::progress_shown(config), "Pulling", selected.size());
  OrderedPlacer writer(config, args.force ? Replace::yes : Replace::no, shown);
  const Status downloaded = api::transfer_in_order(
      clients, selected.size(),
      [&](std::size_t index, api::ApiClient& client) -> support::Result<Downloaded> {
        TRY(platform::check_not_stopped());
        return platform::unless_stopped(download(client, theme, selected[index]));
      },
      [&](std::size_t index, Downloaded done) {
        return writer.submit(selected[index], std::move(done.file), done.bytes);
      });
  // The files before a failure are still put in place; a failure among them comes first.
  TRY(writer.finish());
  shown.finish();
  return downloaded;
}

}  // namespace

Status run(const Pull& args, const ResolvedConfig& config) {
  TRY_ASSIGN(theme, LocalTheme::select(args.selection));
  TRY_ASSIGN(clients, sync::transfer_clients(config));
  TRY_ASSIGN(remote, platform::unless_stopped(api::list_remote_files(clients.main())));
  const std::vector<ThemePath> selected = sync::selected_paths(theme, remote);

  TRY(workspace::check_no_file_directory_clash(selected));
  TRY(check_case_kept_apart(theme, selected));
  for (const ThemePath& path : selected) TRY(check_destination(args, theme, path));

  if (args.dry_run) {
    for (const ThemePath& path : selected) {
      TRY(platform::check_not_stopped());
      TRY(sync::print_progress(config, "would pull", path));
    }
  } else {
    TRY(transfer_all(args, config, clients, theme, selected));
  }

  support::JsonValue result = support::JsonValue::object();
  result["command"] = "pull";
  result["dry_run"] = args.dry_run;
  result["files"] = sync::path_array(selected);
  const std::string summary =
      std::to_string(selected.size()) + " files " + (args.dry_run ? "selected" : "downloaded") + ".";
  return support::emit_result(config.json, result, summary);
}

}  // namespace mirelo::commands
