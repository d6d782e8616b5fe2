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

Result<std::string> staged_file_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("second time provided was later than self");
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return std::string(kStagedPrefix) + std::to_string(platform::current_process_id()) + "-" +
         std::to_string(nanos) + std::string(executable_extension());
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
  auto file = platform::NewFile::create_exclusive(path, 0644);
  if (!file) return fail("Cannot update this installation; use a writable user installation", file.error());
  // From here the file is ours, so a failed write must not leave it behind.
  UpdateLock lock(path);
  TRY(file->write_all(std::to_string(platform::current_process_id()) + "\n"));
  TRY(file->close());
  return lock;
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
  // From here on a stop signal (Ctrl+C, kill, hang-up) no longer ends the process on the
  // spot: the download is abandoned or the probe killed, and the guards below remove the
  // staged file and the lock before the error reaches the entry.
  if (!platform::install_stop_handler()) return fail("Unexpected system error");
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
  TRY_ASSIGN(name, staged_file_name());
  TRY(platform::write_new_file(directory / name, body, installed.permissions));
  // Declared after the lock, so on failure the staged file goes first, then the lock.
  RemoveOnDrop staged(directory / name);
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
