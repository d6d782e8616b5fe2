#pragma once
// Installing a release: the lock, the staged executable and its version probe, the
// detached apply process, and the apply's swap of the installed executable.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "support/error.hpp"
#include "update/manifest.hpp"
#include "update/update.hpp"

namespace mirelo::update {

inline constexpr const char* kLockName = ".mirelo-update.lock";
inline constexpr const char* kStagedPrefix = ".mirelo-update-";
inline constexpr std::chrono::seconds kStaleLockAge{300};

using platform::RemoveOnDrop;

// The installation's update lock, held by this process.
class UpdateLock {
 public:
  explicit UpdateLock(fs::path path) : file_(std::move(path)) {}
  void hand_over() { file_.hand_over(); }
  const fs::path& path() const { return file_.path(); }

 private:
  RemoveOnDrop file_;
};

struct Installation {
  fs::path executable;  // fully resolved
  fs::path directory;   // its parent
};

// The running executable, resolved; fails with the file system's error.
support::Result<Installation> locate_installation();

// Takes the lock in `directory`, clearing one older than five minutes.
support::Result<UpdateLock> acquire_update_lock(const fs::path& directory);

struct ProbeTiming {
  std::chrono::milliseconds give_up_after{10'000};
};

// Runs `staged --version` (ended after `timing.give_up_after`) and expects "mirelo {version}".
support::Status verify_staged_version(const fs::path& staged, std::string_view version,
                                      ProbeTiming timing = {});

struct InstallRequest {
  Installation installation;
  std::string base;     // trimmed release base URL
  std::string version;  // the manifest's text
  Asset asset;
  Automatic automatic = Automatic::no;
  std::string current;
};

// Downloads, verifies, stages and probes the asset, then starts the apply process.
support::Status install_update(const InstallRequest& request);

struct SwapTiming {
  std::chrono::milliseconds retry_interval{200};
  std::chrono::milliseconds give_up_after{60'000};
};

// Moves `destination` to `backup` (retrying while it is in use), then `install_copy` to
// `destination`; puts the backup back when the second step fails.
support::Status swap_into_place(const fs::path& install_copy, const fs::path& destination,
                                const fs::path& backup, SwapTiming timing);

}  // namespace mirelo::update
