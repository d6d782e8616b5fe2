#pragma once
// Self-update: release manifest, installation through a second process, daily check.

#include <filesystem>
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

support::Result<UpdateReport> run_update(CheckOnly check_only, Automatic automatic);
// The update command's line: text, or JSON with keys current, latest, available, action.
std::string format_update_report(const UpdateReport& report, bool json);
// Handler of internal-apply-update, run as the staged executable.
support::Status apply_staged_update(const fs::path& destination, const std::string& sha256);
// After a successful theme command; never fails, notices on standard error only.
void run_automatic_update();

}  // namespace mirelo::update
