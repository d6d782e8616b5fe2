// The apply process: the staged executable replaces the installed one with a copy of itself.

#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "support/log.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "update/install.hpp"

namespace mirelo::update {

namespace {

using support::fail;
using support::Result;
using support::Status;

struct ApplyPaths {
  fs::path staged;     // the running executable, resolved
  fs::path directory;  // the installation directory both sides agree on
};

// Refuses to touch anything unless we run as a staged file beside DESTINATION.
Result<ApplyPaths> check_apply_paths(const fs::path& destination) {
  TRY_ASSIGN(executable, platform::executable_path());
  TRY_ASSIGN(staged, platform::canonical(executable));
  const fs::path updater_directory = staged.parent_path();
  if (updater_directory.empty()) return fail("Missing updater directory");
  const fs::path destination_parent = destination.parent_path();
  if (destination_parent.empty()) return fail("Missing installation directory");
  TRY_ASSIGN(installation_directory, platform::canonical(destination_parent));
  // The prefix is ASCII, so comparing raw bytes equals comparing the lossily decoded name.
  const bool staged_name = staged.filename().string().starts_with(kStagedPrefix);
  if (installation_directory != updater_directory || !staged_name)
    return fail("Invalid internal update paths");
  return ApplyPaths{std::move(staged), updater_directory};
}

}  // namespace

Status apply_staged_update(const fs::path& destination, const std::string& sha256) {
  TRY_ASSIGN(paths, check_apply_paths(destination));
  // The lock is ours to remove from here on, whatever happens.
  RemoveOnDrop lock(paths.directory / kLockName);
  TRY_ASSIGN(bytes, platform::read_file(paths.staged, kMaxAssetBytes));
  if (support::to_hex(support::sha256(bytes)) != support::ascii_lowercase(sha256))
    return fail("Staged updater checksum mismatch");
  TRY_ASSIGN(staged_status, platform::file_status(paths.staged, platform::FollowLinks::yes));
  const fs::path install_path =
      platform::unique_temporary_path(paths.directory, ".mirelo-install-", "", executable_extension());
  const fs::path backup_path =
      platform::unique_temporary_path(paths.directory, ".mirelo-backup-", "", executable_extension());
  // The copy becomes the installed program, so it gets the staged file's execute bits.
  TRY(platform::write_new_file(install_path, bytes, staged_status.permissions));
  RemoveOnDrop install_copy(install_path);
  TRY(swap_into_place(install_path, destination, backup_path, SwapTiming{}));
  support::log::debug("update: installed " + destination.string());
  install_copy.hand_over();
  (void)platform::remove_file(backup_path);
  return {};
}

}  // namespace mirelo::update
