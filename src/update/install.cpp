#include "update/install.hpp"

#include <thread>

#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "support/log.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "update/release_client.hpp"

namespace mirelo::update {

namespace {

using support::fail;
using support::Result;
using support::Status;
using Clock = std::chrono::steady_clock;

constexpr auto kProbePoll = std::chrono::milliseconds(25);
constexpr std::size_t kProbeOutputLimit = 65536;

bool lock_is_stale(const platform::FileStatus& status) {
  if (status.kind != platform::FileKind::regular) return false;
  const auto now = std::chrono::system_clock::now();
  // A modification time in the future never makes a lock stale.
  return status.modified <= now && now - status.modified >= kStaleLockAge;
}

Status verify_download(const std::string& body, const Asset& asset) {
  const bool matches = body.size() == asset.bytes &&
                       support::to_hex(support::sha256(body)) == support::ascii_lowercase(asset.sha256);
  if (!matches) return fail("Update checksum/size mismatch; existing CLI preserved");
  return {};
}

void announce(const InstallRequest& request) {
  support::log::notice("Updating mirelo " + request.current + " \u2192 " + request.version + "\u2026");
}

// A stop signal ends the probe at once, so the caller can clean up and exit promptly.
Status stop_probe_if_asked(platform::WatchedChild& child) {
  if (!platform::stop_requested()) return {};
  child.terminate();
  return fail(platform::interrupted_error());
}

// Polls the probe until it ends, draining its output so a full pipe cannot stall it.
Result<platform::ExitStatus> wait_for_probe(platform::WatchedChild& child, std::string& output,
                                            Clock::time_point deadline) {
  for (;;) {
    TRY_ASSIGN(status, child.try_wait());
    if (status) return *status;
    TRY(stop_probe_if_asked(child));
    if (Clock::now() > deadline) {
      child.terminate();
      return fail("Downloaded CLI version check timed out");
    }
    TRY(child.read_output(output, kProbeOutputLimit + 1, std::chrono::milliseconds(0)));
    std::this_thread::sleep_for(kProbePoll);
  }
}

// Reads what the exited probe left in the pipe; something it started may still hold
// the pipe open, so this too stops at the deadline.
Status finish_probe_output(platform::WatchedChild& child, std::string& output, Clock::time_point deadline) {
  for (;;) {
    TRY_ASSIGN(ended, child.read_output(output, kProbeOutputLimit + 1, kProbePoll));
    if (ended) return {};
    TRY(stop_probe_if_asked(child));
    if (Clock::now() > deadline) {
      child.terminate();
      return fail("Downloaded CLI version check timed out");
    }
  }
}

}  // namespace

Result<Installation> locate_installation() {
  TRY_ASSIGN(executable, platform::executable_path());
  TRY_ASSIGN(resolved, platform::canonical(executable));
  if (!resolved.has_parent_path() || resolved.parent_path() == resolved)
    return fail("Cannot locate CLI installation");
  auto directory = resolved.parent_path();
  return Installation{std::move(resolved), std::move(directory)};
}

Result<UpdateLock> acquire_update_lock(const fs::path& directory) {
  const fs::path path = directory / kLockName;
  if (auto status = platform::file_status(path, platform::FollowLinks::no)) {
    if (!lock_is_stale(*status)) return fail("Another CLI update is running");
    TRY(platform::remove_file(path));
  }
  // Created exclusively and flushed, so two updates never both hold it, and one found after
  // a crash names its owner.
  auto written = platform::write_new_file(path, std::to_string(platform::current_process_id()) + "\n", 0644);
  if (!written)
    return fail("Cannot update this installation; use a writable user installation", written.error());
  return UpdateLock(path);
}

Status verify_staged_version(const fs::path& staged, std::string_view version, ProbeTiming timing) {
  const auto started = Clock::now();
  TRY_ASSIGN(child, platform::WatchedChild::spawn({
                        .program = staged,
                        .arguments = {"--version"},
                        .added_environment = {{"MIRELO_AUTO_UPDATE", "0"}},
                    }));
  if (!child.has_output()) return fail("Missing CLI output");
  const auto deadline = started + timing.give_up_after;
  std::string output;
  TRY_ASSIGN(status, wait_for_probe(child, output, deadline));
  TRY(finish_probe_output(child, output, deadline));
  if (!support::is_valid_utf8(output)) return fail("stream did not contain valid UTF-8");
  const bool matches = status.success() && output.size() <= kProbeOutputLimit &&
                       support::trim_unicode_whitespace(output) == "mirelo " + std::string(version);
  if (!matches) return fail("Downloaded CLI version does not match the release");
  return {};
}

Status install_update(const InstallRequest& request) {
  // The runner has routed stop signals to the stop flag: a stop abandons the download or
  // kills the probe, and the guards below remove the staged file and the lock before the
  // error reaches the entry.
  const auto& directory = request.installation.directory;
  TRY_ASSIGN(lock, acquire_update_lock(directory));
  support::log::debug("update: lock taken " + lock.path().string());
  if (request.automatic == Automatic::yes) announce(request);
  TRY_ASSIGN(body, platform::unless_stopped(
                       fetch_bounded(asset_download_url(request.base, request.version, request.asset.file),
                                     request.asset.bytes, kAssetLimit)));
  TRY(verify_download(body, request.asset));
  support::log::debug("update: download verified");
  TRY_ASSIGN(installed, platform::file_status(request.installation.executable, platform::FollowLinks::yes));
  // The staged name keeps the executable's extension: Windows runs nothing without it.
  const fs::path staged_path =
      platform::unique_temporary_path(directory, kStagedPrefix, "", executable_extension());
  TRY(platform::write_new_file(staged_path, body, installed.permissions));
  // Declared after the lock, so on failure the staged file goes first, then the lock.
  RemoveOnDrop staged(staged_path);
  body = {};
  support::log::debug("update: staged " + staged.path().string());
  TRY(verify_staged_version(staged.path(), request.version));
  support::log::debug("update: staged version verified; starting the apply process");
  // The last moment to give up; once the apply process runs, the update belongs to it.
  TRY(platform::check_not_stopped());
  TRY(platform::spawn_detached({
      .program = staged.path(),
      .arguments = {"internal-apply-update", request.installation.executable.string(), request.asset.sha256},
      .added_environment = {},
  }));
  staged.hand_over();
  lock.hand_over();
  return {};
}

Status swap_into_place(const fs::path& install_copy, const fs::path& destination, const fs::path& backup,
                       SwapTiming timing) {
  const auto first_attempt = Clock::now();
  while (!platform::rename_replace(destination, backup)) {
    if (Clock::now() - first_attempt > timing.give_up_after)
      return fail("CLI still in use; installation preserved");
    std::this_thread::sleep_for(timing.retry_interval);
  }
  if (auto placed = platform::rename_replace(install_copy, destination); !placed) {
    (void)platform::rename_replace(backup, destination);
    return fail(placed.error());
  }
  return {};
}

}  // namespace mirelo::update
