// Saying why files take no part: the rule that leaves one path out, the trace of everything a
// scan leaves out, and the cause given when a selection turns out empty.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/log.hpp"
#include "workspace/selection.hpp"
#include "workspace/selection_trace.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::workspace {

namespace {

bool is_theme_directory(std::string_view name) {
  return std::find(kThemeDirectories.begin(), kThemeDirectories.end(), name) != kThemeDirectories.end();
}

// Pluralises the count, so 1 gives "1 file" and 0 or 2 give "0 files" and "2 files".
std::string count_of_files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

bool matches_any_of(const Glob& glob, const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) { return glob.matches(path); });
}

// The theme paths of every file below the theme folders that a scan would look at (hidden
// entries, our own temporary files among them, are never looked at). Folders that cannot be listed
// are passed over: this only explains an outcome the scan has already reached.
void collect_files(const fs::path& directory, const std::string& prefix, std::vector<std::string>& files) {
  auto entries = platform::list_directory(directory);
  // A folder that cannot be listed, or that vanished, leaves `files` with whatever was collected
  // before it.
  if (!entries) return;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.name.starts_with('.')) continue;
    const std::string path = prefix + "/" + entry.name;
    // Links and other special entries are neither followed nor listed here, whereas the scan's
    // walk stops with an error at them.
    if (entry.kind == platform::FileKind::directory)
      collect_files(directory / platform::path_from_utf8(entry.name), path, files);
    else if (entry.kind == platform::FileKind::regular)
      files.push_back(path);
  }
}

// "--only 'assets' matches no file", with the pattern that names the folder's files when
// that is what the user most likely meant.
std::string unmatched_only(const std::string& pattern, const std::vector<std::string>& files) {
  std::string reason = "--only '" + pattern + "' matches no file";
  std::string folder = pattern;
  while (folder.ends_with('/')) folder.pop_back();
  if (folder.empty()) return reason;
  const std::string below = folder + "/**";
  // The hint is offered only when the widened pattern compiles and names at least one of the files
  // that reached the --only stage.
  if (const auto glob = Glob::compile(below); glob && matches_any_of(*glob, files))
    reason += "; did you mean '" + below + "'?";
  return reason;
}

// The rules that left each of `files` out, in the order the selection applies them.
std::vector<std::string> rules_that_left_out(const SelectionMatcher& matcher,
                                             const std::vector<std::string>& files) {
  std::vector<std::string> reasons;
  std::vector<std::string> candidates;
  std::size_t in_node_modules = 0;
  // Every path here starts in a theme folder and has no hidden part, so one that is not a theme
  // file path can only be inside node_modules, as in the last branch of exclusion_reason.
  for (const std::string& path : files) {
    if (!is_theme_file_path(path))
      ++in_node_modules;
    else if (matcher.ignore_settings && path == kSettingsDataPath)
      reasons.push_back("--ignore-settings leaves out " + std::string(kSettingsDataPath));
    else
      candidates.push_back(path);
  }
  if (in_node_modules > 0)
    reasons.push_back("node_modules folders are never selected (" + count_of_files(in_node_modules) + ")");
  // `only` and `only_patterns` share their order, so the same index gives the pattern as the user
  // wrote it.
  for (std::size_t index = 0; index < matcher.only.size(); ++index)
    if (!matches_any_of(matcher.only[index], candidates))
      reasons.push_back(unmatched_only(matcher.only_patterns[index], candidates));
  std::vector<std::size_t> removed(matcher.ignore.size(), 0);
  for (const std::string& path : candidates) {
    const auto only = std::find_if(matcher.only.begin(), matcher.only.end(),
                                   [&](const Glob& glob) { return glob.matches(path); });
    // A file already kept out by --only is explained by that pattern, so it is not counted against
    // an ignore pattern.
    if (!matcher.only.empty() && only == matcher.only.end()) continue;
    const auto first = std::find_if(matcher.ignore.begin(), matcher.ignore.end(),
                                    [&](const Glob& glob) { return glob.matches(path); });
    if (first != matcher.ignore.end()) ++removed[static_cast<std::size_t>(first - matcher.ignore.begin())];
  }
  // Reasons come out as settings, node_modules, --only, then ignore patterns in their command-line
  // and .themeignore order.
  for (std::size_t index = 0; index < removed.size(); ++index)
    if (removed[index] > 0)
      reasons.push_back(matcher.ignore_origins[index] + " leaves out " + count_of_files(removed[index]));
  return reasons;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
  return text;
}

}  // namespace

void trace_left_out(std::string_view path, std::string_view reason) {
  support::log::debug("selection: " + std::string(path) + " left out: " + std::string(reason));
}

// Only the root's own entries are traced. Theme folders, and links bearing their names, are not
// traced, because the scan walks them or stops at the link.
void trace_root_entries(const fs::path& root) {
  auto entries = platform::list_directory(root);
  if (!entries) return;
  for (const platform::DirectoryEntry& entry : *entries) {
    const bool folder = entry.kind == platform::FileKind::directory;
    if (entry.name.starts_with('.'))
      trace_left_out(entry.name, "hidden entry");
    else if (!is_theme_directory(entry.name))
      trace_left_out(entry.name, "outside the theme folders");
    else if (!folder && entry.kind != platform::FileKind::symlink)
      trace_left_out(entry.name, "not a folder");
  }
}

std::optional<std::string> exclusion_reason(const SelectionMatcher& matcher, std::string_view path) {
  // Checks run in order: the first path segment outside the theme folders, then a "/." anywhere,
  // then node_modules. For example, "layout/.cache/x" gives "hidden entry" and "notes/x" gives
  // "outside the theme folders".
  if (!is_theme_file_path(path)) {
    if (!is_theme_directory(path.substr(0, path.find('/')))) return "outside the theme folders";
    if (path.find("/.") != std::string_view::npos) return "hidden entry";
    return "inside a node_modules folder";
  }
  if (matcher.ignore_settings && path == kSettingsDataPath) return "--ignore-settings";
  if (!matcher.only.empty() && std::none_of(matcher.only.begin(), matcher.only.end(),
                                            [&](const Glob& glob) { return glob.matches(path); }))
    return "matches no --only pattern";
  // Gives the first matching ignore pattern's origin, the same first-match rule used in the
  // counts.
  for (std::size_t index = 0; index < matcher.ignore.size(); ++index)
    if (matcher.ignore[index].matches(path)) return matcher.ignore_origins[index];
  return std::nullopt;
}

support::Error explain_empty_selection(const fs::path& root, const SelectionMatcher& matcher) {
  const std::string shown = "'" + root.string() + "'";
  bool any_folder = false;
  std::vector<std::string> files;
  for (const std::string_view name : kThemeDirectories) {
    // Links are not followed, so a linked theme folder does not count as present, just as the scan
    // refuses it.
    const auto status = platform::file_status(root / name, platform::FollowLinks::no);
    if (!status || status->kind != platform::FileKind::directory) continue;
    any_folder = true;
    collect_files(root / name, std::string(name), files);
  }
  // The three causes are tried from broadest to narrowest: no theme folder at all, then no visible
  // files, then the rules that left the files out.
  if (!any_folder) {
    std::vector<std::string> names(kThemeDirectories.begin(), kThemeDirectories.end());
    return support::Error(shown + " holds none of the theme folders (" + joined(names, ", ") +
                          "); run in the theme's root or name it with --path");
  }
  if (files.empty())
    return support::Error("the theme folders in " + shown + " hold no files (hidden ones never count)");
  const std::string every = "every file in the theme folders of " + shown + " is left out";
  const auto reasons = rules_that_left_out(matcher, files);
  // When no rule accounts for the files, the error is given without a cause.
  if (reasons.empty()) return support::Error(every);
  return support::Error(every, support::Error(joined(reasons, "; ")));
}

}  // namespace mirelo::workspace
