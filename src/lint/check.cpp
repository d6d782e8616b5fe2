#include "lint/check.hpp"

#include <string>

#include "lint/rules.hpp"
#include "platform/fs.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"
#include "support/text.hpp"
#include "workspace/theme_file.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::lint {

namespace {

using support::Result;
using support::Status;
namespace fs = std::filesystem;

constexpr std::string_view kLayout = "layout/theme.liquid";
constexpr std::string_view kScope = "JSON, section schemas, file limits and structure; no Liquid rendering";
constexpr std::string_view kSummary =
    "Checked JSON, section schemas and structure. Full Liquid semantics require Zedu support.";

bool is_section_template(std::string_view path) {
  return path.starts_with("sections/") && path.ends_with(".liquid");
}

// The layout is required whatever the selection says, so this looks at the disk directly.
bool has_layout(const fs::path& root) {
  const auto status = platform::file_status(root / kLayout, platform::FollowLinks::yes);
  return status && status->kind == platform::FileKind::regular;
}

// A file may have grown since the scan; never read more than the limit allows.
Result<std::string> read_theme_file(const fs::path& root, const std::string& path) {
  auto bytes =
      platform::read_regular_file(root / platform::path_from_utf8(path), workspace::kMaxThemeFileBytes);
  if (!bytes) return support::fail(workspace::naming_theme_file(bytes.error(), path));
  TRY(workspace::check_file_limits(path, bytes->size()));
  return std::move(*bytes);
}

Status check_file(const fs::path& root, const std::string& path, std::vector<Diagnostic>& findings) {
  if (path.ends_with(".json")) {
    TRY_ASSIGN(bytes, read_theme_file(root, path));
    if (auto finding = check_json_file(path, bytes)) findings.push_back(std::move(*finding));
  } else if (is_section_template(path)) {
    TRY_ASSIGN(text, read_theme_file(root, path));
    if (!support::is_valid_utf8(text)) return support::fail(path + " is not valid UTF-8");
    for (Diagnostic& finding : check_section_schema(path, text)) findings.push_back(std::move(finding));
  }
  return support::ok();
}

support::JsonValue to_json(const std::vector<Diagnostic>& diagnostics) {
  auto list = support::JsonValue::array();
  for (const Diagnostic& d : diagnostics)
    list.push_back({{"line", d.line}, {"message", d.message}, {"path", d.path}, {"severity", d.severity}});
  return {{"diagnostics", std::move(list)}, {"scope", kScope}};
}

std::string to_text(const std::vector<Diagnostic>& diagnostics) {
  std::string text;
  for (const Diagnostic& d : diagnostics)
    text += d.severity + " " + d.path + ":" + std::to_string(d.line) + " " + d.message + "\n";
  return text + std::string(kSummary);
}

}  // namespace

Result<std::vector<Diagnostic>> collect_diagnostics(const workspace::Selection& selection) {
  TRY_ASSIGN(matcher, workspace::build_selection_matcher(selection));
  TRY_ASSIGN(files, workspace::scan_theme_directory(selection.path, matcher));
  std::vector<Diagnostic> findings;
  if (!has_layout(selection.path)) findings.push_back(error_at(kLayout, 1, "Missing required layout"));
  for (const auto& entry : files) {
    TRY(platform::check_not_stopped());
    TRY(check_file(selection.path, entry.first, findings));
  }
  return findings;
}

Status check(const workspace::Selection& selection, const config::ResolvedConfig& config) {
  // A stop ends the check before its next file, with the interruption instead of a verdict.
  if (!platform::install_stop_handler()) return support::fail("Unexpected system error");
  TRY_ASSIGN(diagnostics, collect_diagnostics(selection));
  TRY(support::emit_result(config.json, to_json(diagnostics), to_text(diagnostics)));
  if (!diagnostics.empty()) return support::fail("Theme checks failed");
  return support::ok();
}

}  // namespace mirelo::lint
