/*
 * Checks a local theme directory and reports the findings. collect_diagnostics selects the theme
 * and scans its files for sizes only. It records a missing layout, then reads and checks each JSON
 * file and section template, testing for a stop request before each file. run prints the findings
 * as JSON or text and fails when any exist, so output appears before the failure.
 */
#include "lint/check.hpp"

#include <string>

#include "commands/commands.hpp"
#include "lint/rules.hpp"
#include "platform/fs.hpp"
#include "platform/signals.hpp"
#include "support/output.hpp"
#include "support/text.hpp"
#include "workspace/local_theme.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::lint {

namespace {

using support::Result;
using support::Status;
namespace fs = std::filesystem;

constexpr std::string_view kLayout = "layout/theme.liquid";
constexpr std::string_view kScope = "JSON, section schemas, file limits and structure; no Liquid rendering";
// Appended to the text output even when there are no findings.
constexpr std::string_view kSummary =
    "Checked JSON, section schemas and structure. Full Liquid semantics require Zedu support.";

// "sections/header.liquid" and "sections/a/b.liquid" match; "snippets/x.liquid" does not.
bool is_section_template(std::string_view path) {
  return path.starts_with("sections/") && path.ends_with(".liquid");
}

// The layout is required whatever the selection says, so this looks at the disk directly.
bool has_layout(const fs::path& root) {
  // Links are followed, so a link to a regular file counts as the layout.
  const auto status = platform::file_status(root / kLayout, platform::FollowLinks::yes);
  return status && status->kind == platform::FileKind::regular;
}

// Each file is read as the scan found it, in the directory as given: checking only reads, so
// the root is not held to the rules for writing.
Status check_file(workspace::LocalTheme& theme, const workspace::ThemePath& theme_path,
                  std::vector<Diagnostic>& findings) {
  const std::string& path = theme_path.str();
  // Files that are neither JSON nor section templates get no check and are never read.
  if (path.ends_with(".json")) {
    TRY_ASSIGN(bytes, theme.read(theme_path, workspace::Locate::as_scanned));
    if (auto finding = check_json_file(path, bytes)) findings.push_back(std::move(*finding));
  } else if (is_section_template(path)) {
    TRY_ASSIGN(text, theme.read(theme_path, workspace::Locate::as_scanned));
    // Invalid UTF-8 ends the whole run with an error rather than adding a finding, since the
    // schema check expects valid text.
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
  // A finding prints as "error sections/a.liquid:3 Invalid section schema JSON: …".
  for (const Diagnostic& d : diagnostics)
    text += d.severity + " " + d.path + ":" + std::to_string(d.line) + " " + d.message + "\n";
  return text + std::string(kSummary);
}

}  // namespace

Result<std::vector<Diagnostic>> collect_diagnostics(const workspace::Selection& selection,
                                                    std::size_t workers) {
  TRY_ASSIGN(theme, workspace::LocalTheme::select(selection));
  // Sizes only: the files that are checked are read below, and the rest need no reading.
  TRY_ASSIGN(files, theme.scan({.content = workspace::ScanContent::size_only, .workers = workers}));
  std::vector<Diagnostic> findings;
  // The layout finding always comes before any file finding.
  if (!has_layout(selection.path)) findings.push_back(error_at(kLayout, 1, "Missing required layout"));
  for (const auto& entry : files) {
    // An interruption stops the loop between files, returning its error instead of partial
    // findings.
    TRY(platform::check_not_stopped());
    TRY(check_file(theme, entry.first, findings));
  }
  return findings;
}

}  // namespace mirelo::lint

namespace mirelo::commands {

Status run(const Check& args, const ResolvedConfig& config) {
  TRY_ASSIGN(diagnostics, lint::collect_diagnostics(args.selection, config.workers));
  TRY(support::emit_result(config.json, lint::to_json(diagnostics), lint::to_text(diagnostics)));
  // Any finding, even one, makes the command fail after the report has been emitted.
  if (!diagnostics.empty()) return support::fail("Theme checks failed");
  return support::ok();
}

}  // namespace mirelo::commands
