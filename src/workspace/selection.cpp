#include "workspace/selection.hpp"

#include <algorithm>
#include <string>

#include "platform/fs.hpp"
#include "support/text.hpp"
#include "workspace/safe_write.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::workspace {

namespace {

using support::Result;
using support::Status;

constexpr std::string_view kSettingsData = "config/settings_data.json";

// One pattern per line; CR before LF dropped, Unicode white space trimmed, "#" lines skipped.
// A byte-order mark is not white space, so it stays part of the first line.
std::vector<std::string> themeignore_patterns(std::string_view text) {
  std::vector<std::string> patterns;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = support::trim_unicode_whitespace(line);
    if (!line.empty() && !line.starts_with('#')) patterns.emplace_back(line);
  }
  return patterns;
}

Result<std::vector<std::string>> read_themeignore(const fs::path& theme_root) {
  const fs::path path = theme_root / ".themeignore";
  const auto status = platform::file_status(path, platform::FollowLinks::yes);
  if (!status) return std::vector<std::string>{};
  // A FIFO would block the read and a device never end it; a directory keeps its OS error.
  if (status->kind == platform::FileKind::other) return support::fail(".themeignore is not a regular file");
  TRY_ASSIGN(text,
             platform::read_regular_file(path, platform::kMaxSmallFileBytes, platform::FollowLinks::yes));
  if (text.size() > platform::kMaxSmallFileBytes)
    return support::fail(".themeignore is too large (over 1 MiB)");
  if (!support::is_valid_utf8(text)) return support::fail(".themeignore is not valid UTF-8");
  return themeignore_patterns(text);
}

Result<std::vector<Glob>> compile_patterns(const std::vector<std::string>& patterns) {
  std::vector<Glob> globs;
  globs.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    if (pattern.starts_with('!'))
      return support::fail(".themeignore negation is not supported; use --only for inclusion");
    auto glob = Glob::compile(pattern);
    if (!glob) return support::fail("Invalid glob: " + pattern, std::move(glob).error());
    globs.push_back(std::move(*glob));
  }
  return globs;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view path) {
  return std::any_of(globs.begin(), globs.end(), [path](const Glob& glob) { return glob.matches(path); });
}

class Scanner {
 public:
  explicit Scanner(const SelectionMatcher& matcher) : matcher_(matcher) {}

  Status walk(const fs::path& directory, const std::string& theme_prefix) {
    auto entries = platform::list_directory(directory);
    if (!entries) {
      // Removed since its parent was listed: like a vanished file, simply not there.
      if (platform::is_not_found(entries.error())) return support::ok();
      return support::fail(entries.error().display(), support::Error(theme_prefix));
    }
    for (const platform::DirectoryEntry& entry : *entries) {
      if (!support::is_valid_utf8(entry.name)) return support::fail("Non-UTF-8 filename");
      const std::string theme_path = theme_prefix + "/" + entry.name;
      // Hidden entries are not examined at all, not even when they are links.
      if (entry.name.starts_with('.')) continue;
      // Our own temporary files (say, one a killed pull left behind) are never theme content.
      if (entry.kind == platform::FileKind::regular && is_temporary_file_name(entry.name)) continue;
      if (entry.kind == platform::FileKind::symlink)
        return support::fail("Theme symlinks are not supported: " + theme_path);
      if (entry.kind == platform::FileKind::directory) {
        TRY(walk(directory / entry.name, theme_path));
        continue;
      }
      if (!is_selected(matcher_, theme_path)) continue;
      TRY(add_file(directory / entry.name, theme_path, entry.kind));
    }
    return support::ok();
  }

  SelectedFileSet take() { return std::move(files_); }

 private:
  Status add_file(const fs::path& local, const std::string& theme_path, platform::FileKind kind) {
    TRY(validate_theme_path(theme_path));
    // Reading a FIFO or device would hang or never end; only plain files are theme files.
    if (kind != platform::FileKind::regular) return support::fail("Not a regular file: " + theme_path);
    // One byte past the limit is enough to know a file is too large.
    auto bytes = platform::read_regular_file(local, kMaxThemeFileBytes);
    if (!bytes) {
      // Deleted since the listing (an editor's scratch file, say): absent from this snapshot,
      // so a watcher sees a deletion, not a failure.
      if (platform::is_not_found(bytes.error())) return support::ok();
      return support::fail(bytes.error().display(), support::Error(theme_path));
    }
    TRY(check_file_limits(theme_path, bytes->size()));
    files_.emplace(theme_path, support::sha256(*bytes));
    return support::ok();
  }

  const SelectionMatcher& matcher_;
  SelectedFileSet files_;
};

}  // namespace

Result<SelectionMatcher> build_selection_matcher(const Selection& selection) {
  std::vector<std::string> ignore = selection.ignore;
  TRY_ASSIGN(from_file, read_themeignore(selection.path));
  ignore.insert(ignore.end(), from_file.begin(), from_file.end());
  SelectionMatcher matcher;
  TRY_ASSIGN(only, compile_patterns(selection.only));
  TRY_ASSIGN(ignored, compile_patterns(ignore));
  matcher.only = std::move(only);
  matcher.ignore = std::move(ignored);
  matcher.ignore_settings = selection.ignore_settings;
  return matcher;
}

bool is_selected(const SelectionMatcher& matcher, std::string_view path) {
  if (!is_theme_file_path(path)) return false;
  if (matcher.ignore_settings && path == kSettingsData) return false;
  if (!matcher.only.empty() && !any_matches(matcher.only, path)) return false;
  return !any_matches(matcher.ignore, path);
}

Result<SelectedFileSet> scan_theme_directory(const fs::path& root, const SelectionMatcher& matcher) {
  const auto root_status = platform::file_status(root, platform::FollowLinks::yes);
  if (!root_status || root_status->kind != platform::FileKind::directory)
    return support::fail("Theme path is not a directory: " + root.string());
  Scanner scanner(matcher);
  for (const std::string_view name : kThemeDirectories) {
    const fs::path directory = root / name;
    const auto own = platform::file_status(directory, platform::FollowLinks::no);
    if (!own) continue;
    if (own->kind == platform::FileKind::symlink)
      return support::fail("Theme directory is a symlink: " + std::string(name));
    if (own->kind != platform::FileKind::directory) continue;
    TRY(scanner.walk(directory, std::string(name)));
  }
  return scanner.take();
}

}  // namespace mirelo::workspace
