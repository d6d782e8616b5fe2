// The read-only remote commands: info (configuration and remote file count) and files.

#include <string>

#include "api/api.hpp"
#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "support/output.hpp"
#include "support/version.hpp"

namespace mirelo::commands {

namespace {

// Absent settings become JSON null, so info always carries every key.
support::JsonValue text_or_null(const std::optional<std::string>& value) {
  return value ? support::JsonValue(*value) : support::JsonValue(nullptr);
}

}  // namespace

// Needs a working client and a successful remote listing. Only the listing's size is reported
// beside the configuration.
Status run(const Info&, const ResolvedConfig& config) {
  TRY_ASSIGN(client, api::build_api_client(config));
  TRY_ASSIGN(remote, api::list_remote_files(client));
  const support::JsonValue result{
      {"api_url", config.api_url},
      {"preview_url", text_or_null(config.preview_url)},
      {"remote_files", remote.size()},
      {"scope", "token-bound theme"},
      {"store", text_or_null(config.store)},
      {"theme_label", text_or_null(config.theme)},
      {"version", std::string(support::program_version())},
  };
  return support::emit_result(config.json, result, support::to_pretty_json(result));
}

Status run(const Files&, const ResolvedConfig& config) {
  TRY_ASSIGN(client, api::build_api_client(config));
  TRY_ASSIGN(remote, api::list_remote_files(client));
  // An empty theme prints nothing at all in text mode.
  if (!config.json && remote.empty()) return support::ok();
  std::string text;
  for (const auto& path : remote) {
    // A separator goes between entries only, so the text has no trailing newline.
    if (!text.empty()) text += '\n';
    text += path.view();
  }
  // JSON mode always gets an object with a files array, even when the theme is empty.
  return support::emit_result(config.json, support::JsonValue{{"files", sync::path_array(remote)}}, text);
}

}  // namespace mirelo::commands
