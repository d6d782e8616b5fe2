#include "commands/commands.hpp"
#include "support/output.hpp"

namespace mirelo::commands {

// Only prints what the user configured: the API has no way to preview an arbitrary
// theme, so nothing is requested and no token is needed.
Status run(const Open&, const ResolvedConfig& config) {
  if (!config.preview_url)
    return support::fail(
        "Set --preview-url to the exact sandbox URL from your shop admin. The API cannot preview an "
        "arbitrary "
        "theme or activate it.");
  support::JsonValue result = support::JsonValue::object();
  result["preview_url"] = *config.preview_url;
  return support::emit_result(config.json, result, *config.preview_url);
}

}  // namespace mirelo::commands
