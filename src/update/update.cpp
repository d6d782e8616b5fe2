/*
 * Runs the update command: finds the installation, then fetches the release manifest from the
 * configured or default server, with a size bound and a time limit that depends on whether the run
 * is automatic. It compares the manifest's stable version with this program's. A newer release is
 * reported as available, and unless only checking, the asset for this platform is handed to
 * install_update and the report says scheduled. The report prints as a text line or as JSON with a
 * fixed key order.
 */
#include "update/update.hpp"

#include "platform/fs.hpp"
#include "support/log.hpp"
#include "support/output.hpp"
#include "support/text.hpp"
#include "support/version.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/release_client.hpp"

namespace mirelo::update {

namespace {

using support::Result;

std::string release_base(const std::optional<std::string>& configured) {
  // Even an empty value is used, so a mistaken setting fails loudly instead of
  // silently falling back to the public server.
  if (configured && support::is_valid_utf8(*configured)) return *configured;
  // Reached when the variable is unset or is not valid UTF-8.
  return kDefaultReleaseBase;
}

std::string json_string(const std::string& text) {
  return support::to_compact_json(support::JsonValue(text));
}

}  // namespace

bool release_server_configured(const UpdateEnvironment& environment) {
  const auto base = trimmed_release_base(release_base(environment.release_url));
  // A base that fails validation also counts as configured; only a valid base equal to the
  // placeholder gives false.
  return !base || *base != kDefaultReleaseBase;
}

Result<UpdateReport> run_update(CheckOnly check_only, Automatic automatic,
                                const UpdateEnvironment& environment) {
  TRY_ASSIGN(installation, locate_installation());
  support::log::debug("update: installation " + installation.executable.string());
  TRY_ASSIGN(base, trimmed_release_base(release_base(environment.release_url)));
  support::log::debug("update: release server " + base);
  // Automatic runs allow 2 s for the manifest; the update command allows 15 s.
  const auto manifest_limit = automatic == Automatic::yes ? kManifestLimitAutomatic : kManifestLimitCommand;
  TRY_ASSIGN(body, fetch_bounded(base + "/latest/manifest.json", kManifestLimit, manifest_limit));
  TRY_ASSIGN(manifest, parse_manifest(body));
  TRY_ASSIGN(latest, parse_stable_version(manifest.version));
  const std::string current_text(support::program_version());
  TRY_ASSIGN(current, parse_stable_version(current_text));
  // Starts as up-to-date; the fields change only once a newer release is found.
  UpdateReport report{current_text, manifest.version, false, "up-to-date"};
  support::log::debug("update: current " + current_text + ", latest " + manifest.version);
  // Never a downgrade: an equal or older release leaves the installation alone.
  if (!(latest > current)) return report;
  report.available = true;
  report.action = "available";
  if (check_only == CheckOnly::yes) return report;
  TRY_ASSIGN(asset, select_platform_asset(manifest, platform_asset_name()));
  support::log::debug("update: asset " + asset.file + ", " + std::to_string(asset.bytes) + " bytes");
  TRY(install_update({
      .installation = std::move(installation),
      .base = std::move(base),
      .version = manifest.version,
      .asset = std::move(asset),
      .automatic = automatic,
      .current = current_text,
  }));
  // The replacement is only scheduled; the text form adds that it follows this process's exit.
  report.action = "scheduled";
  return report;
}

std::string format_update_report(const UpdateReport& report, bool json) {
  if (json) {
    // The one result with a fixed key order, so it is written by hand.
    return "{\"current\":" + json_string(report.current) + ",\"latest\":" + json_string(report.latest) +
           ",\"available\":" + (report.available ? "true" : "false") +
           ",\"action\":" + json_string(report.action) + "}";
  }
  const char* suffix = report.action == "scheduled" ? " (after this process exits)" : "";
  return "mirelo " + report.current + " \u2192 " + report.latest + ": " + report.action + suffix;
}

}  // namespace mirelo::update
