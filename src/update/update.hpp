#pragma once
// Self-update: release manifest, installation through a second process, daily check.

#include <filesystem>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace mirelo::update {

namespace fs = std::filesystem;

enum class CheckOnly { no, yes };
enum class Automatic { no, yes };

struct UpdateReport {
  std::string current;
  std::string latest;
  bool available = false;
  std::string action;  // "up-to-date", "available" or "scheduled"
};

// Where the automatic update's state may live: LOCALAPPDATA, HOME, USERPROFILE.
struct StateVariables {
  std::optional<std::string> local_app_data;
  std::optional<std::string> home;
  std::optional<std::string> user_profile;
};

// What the update takes from the environment, read once at the entry.
struct UpdateEnvironment {
  std::optional<std::string> release_url;  // MIRELO_UPDATE_URL
  std::optional<std::string> auto_update;  // MIRELO_AUTO_UPDATE
  bool ci = false;                         // CI is set
  StateVariables state;
};

support::Result<UpdateReport> run_update(CheckOnly check_only, Automatic automatic,
                                         const UpdateEnvironment& environment);
// The update command's line: text, or JSON with keys current, latest, available, action.
std::string format_update_report(const UpdateReport& report, bool json);
// Handler of internal-apply-update, run as the staged executable.
support::Status apply_staged_update(const fs::path& destination, const std::string& sha256);
// Whether MIRELO_UPDATE_URL names a release server other than the built-in placeholder,
// which reaches nothing.
bool release_server_configured(const UpdateEnvironment& environment);
// After a successful theme command; never fails, notices on standard error only.
void run_automatic_update(const UpdateEnvironment& environment);

}  // namespace mirelo::update
