#include "workspace/selection.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "support/log.hpp"
#include "support/ordered_map.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "workspace/selection_trace.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::workspace {

namespace {

using support::Result;
using support::Status;

// One pattern and where it came from, so a message can say which one to change.
struct Pattern {
  std::string text;
  std::string origin;    // "--ignore 'x'", ".themeignore line 3 'x'"
  std::string location;  // "line 3 of theme/.themeignore"; empty for the command line
};

std::vector<Pattern> command_line_patterns(const std::vector<std::string>& texts, std::string_view option) {
  std::vector<Pattern> patterns;
  for (const std::string& text : texts)
    patterns.push_back({text, std::string(option) + " '" + text + "'", ""});
  return patterns;
}

// One pattern per line; CR before LF dropped, Unicode white space trimmed, "#" lines skipped.
// A byte-order mark is not white space, so it stays part of the first line.
std::vector<Pattern> themeignore_patterns(std::string_view text, const fs::path& file) {
  std::vector<Pattern> patterns;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = support::trim_unicode_whitespace(line);
    if (line.empty() || line.starts_with('#')) continue;
    const std::string at = std::to_string(number);
    patterns.push_back({std::string(line), ".themeignore line " + at + " '" + std::string(line) + "'",
                        "line " + at + " of " + file.string()});
  }
  return patterns;
}

Result<std::vector<Pattern>> read_themeignore(const fs::path& theme_root) {
  const fs::path path = theme_root / ".themeignore";
  const auto status = platform::file_status(path, platform::FollowLinks::yes);
  if (!status) return std::vector<Pattern>{};
  // A FIFO would block the read and a device never end it; a directory keeps its OS error.
  if (status->kind == platform::FileKind::other) return support::fail(".themeignore is not a regular file");
  TRY_ASSIGN(text,
             platform::read_regular_file(path, platform::kMaxSmallFileBytes, platform::FollowLinks::yes));
  if (text.size() > platform::kMaxSmallFileBytes)
    return support::fail(".themeignore is too large (over 1 MiB)");
  if (!support::is_valid_utf8(text)) return support::fail(".themeignore is not valid UTF-8");
  return themeignore_patterns(text, path);
}

Result<Glob> compile_pattern(const Pattern& pattern) {
  if (pattern.text.starts_with('!'))
    return support::fail(".themeignore negation is not supported; use --only for inclusion");
  auto glob = Glob::compile(pattern.text);
  if (!glob) return support::fail("Invalid glob: " + pattern.text, std::move(glob).error());
  return std::move(*glob);
}

Result<std::vector<Glob>> compile_patterns(const std::vector<Pattern>& patterns) {
  std::vector<Glob> globs;
  globs.reserve(patterns.size());
  for (const Pattern& pattern : patterns) {
    auto glob = compile_pattern(pattern);
    // A pattern from the file is named by its line; the message itself stays as it is.
    if (!glob && !pattern.location.empty())
      return support::fail(support::append_cause(glob.error(), support::Error(pattern.location)));
    if (!glob) return support::fail(std::move(glob).error());
    globs.push_back(std::move(*glob));
  }
  return globs;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view path) {
  return std::any_of(globs.begin(), globs.end(), [path](const Glob& glob) { return glob.matches(path); });
}

// A selected file found by the walk, to be read afterwards.
struct Candidate {
  fs::path local;
  ThemePath theme_path;
  std::optional<platform::FileStatus> status;  // as listed, when the walk was asked for it
};

// Lists the theme directories depth first, in the platform's order, and stops at the first
// problem it finds itself; reading the files it found comes afterwards.
class Walker {
 public:
  Walker(const SelectionMatcher& matcher, platform::EntryStatus with, ExplainSkips explain)
      : matcher_(matcher),
        with_(with),
        explain_(explain == ExplainSkips::when_debugging && support::log::debug_enabled()) {}

  Status walk(const fs::path& directory, const std::string& theme_prefix) {
    auto entries = platform::list_directory(directory, with_);
    if (!entries) {
      // Removed since its parent was listed: like a vanished file, simply not there.
      if (platform::is_not_found(entries.error())) return support::ok();
      return support::fail(support::naming_path(entries.error(), theme_prefix));
    }
    for (const platform::DirectoryEntry& entry : *entries) {
      if (!support::is_valid_utf8(entry.name)) return support::fail("Non-UTF-8 filename");
      const std::string theme_path = theme_prefix + "/" + entry.name;
      // Hidden entries are not examined at all, not even when they are links.
      if (entry.name.starts_with('.')) {
        if (explain_) trace_left_out(theme_path, "hidden entry");
        continue;
      }
      if (entry.kind == platform::FileKind::symlink)
        return support::fail("Theme symlinks are not supported: " + theme_path);
      if (entry.kind == platform::FileKind::directory) {
        TRY(walk(directory / platform::path_from_utf8(entry.name), theme_path));
        continue;
      }
      if (!is_selected(matcher_, theme_path)) {
        if (explain_) trace_left_out(theme_path, exclusion_reason(matcher_, theme_path).value_or(""));
        continue;
      }
      auto valid = validate_theme_path(theme_path);
      if (!valid) return support::fail(support::naming_path(valid.error(), theme_path));
      // Reading a FIFO or device would hang or never end; only plain files are theme files.
      if (entry.kind != platform::FileKind::regular)
        return support::fail("Not a regular file: " + theme_path);
      found_.push_back({directory / platform::path_from_utf8(entry.name), std::move(*valid), entry.status});
    }
    return support::ok();
  }

  std::vector<Candidate>& found() { return found_; }

 private:
  const SelectionMatcher& matcher_;
  platform::EntryStatus with_;
  bool explain_;
  std::vector<Candidate> found_;
};

using Clock = std::chrono::system_clock;

// Large files are hashed through a buffer of this size rather than read whole.
constexpr std::size_t kReadChunk = 256 * 1024;

class Reader {
 public:
  Reader(ScanOptions options, Clock::time_point started) : options_(options), started_(started) {}

  // The threads the files are read on.
  std::size_t workers() const { return options_.workers; }

  // The file as the scan records it; nullopt when it vanished since the listing.
  Result<std::optional<ScannedFile>> read(const Candidate& candidate) const {
    auto opened = platform::ReadableFile::open_regular(candidate.local);
    if (!opened) return absent_or_failed(std::move(opened).error(), candidate);
    ScannedFile scanned;
    scanned.status = opened->status();
    scanned.settled = started_ - std::max(scanned.status.modified, scanned.status.changed) >= kSettleTime;
    if (options_.content == ScanContent::size_only) {
      TRY(check_file_limits(candidate.theme_path.view(), scanned.status.size));
      scanned.size = scanned.status.size;
      return scanned;
    }
    support::Sha256 hash;
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(scanned.status.size + 1, kReadChunk)),
                       '\0');
    // One byte past the limit is enough to know a file is too large.
    while (scanned.size <= kMaxThemeFileBytes) {
      auto got = opened->read(buffer);
      if (!got) return absent_or_failed(std::move(got).error(), candidate);
      if (*got == 0) break;
      hash.update(std::string_view(buffer.data(), *got));
      scanned.size += *got;
    }
    TRY(check_file_limits(candidate.theme_path.view(), scanned.size));
    scanned.digest = hash.finish();
    return scanned;
  }

  // The earlier scan's record, when it may stand for the file as it is now.
  std::optional<ScannedFile> unchanged(const Candidate& candidate) const {
    if (options_.previous == nullptr || due_for_reading(candidate.theme_path.view())) return std::nullopt;
    const auto known = options_.previous->find(candidate.theme_path);
    if (known == options_.previous->end() || !known->second.settled) return std::nullopt;
    // The walk lists a watcher's files with their status; without it the file is read.
    if (!candidate.status || !platform::same_state(*candidate.status, known->second.status))
      return std::nullopt;
    return known->second;
  }

 private:
  static Result<std::optional<ScannedFile>> absent_or_failed(support::Error error,
                                                             const Candidate& candidate) {
    // Deleted since the listing (an editor's scratch file, say): absent from this snapshot,
    // so a watcher sees a deletion, not a failure.
    if (platform::is_not_found(error)) return std::nullopt;
    return support::fail(support::naming_path(error, candidate.theme_path.str()));
  }

  bool due_for_reading(std::string_view theme_path) const {
    const std::uint64_t every = options_.reread_every;
    return every != 0 && spread_slot(theme_path) % every == options_.pass % every;
  }

  // FNV-1a of the path: a fixed, evenly spread pass for each file.
  static std::uint64_t spread_slot(std::string_view theme_path) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : theme_path) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
    return hash;
  }

  ScanOptions options_;
  Clock::time_point started_;
};

// Reads the walk's files on a few threads and keeps the first failure in walk order, which
// is what reading them one after the other would have met first. Files the earlier scan's
// record still stands for are taken first, on this thread: a watcher's idle pass then starts
// no thread at all.
Result<SelectedFileSet> read_all(const std::vector<Candidate>& found, const Reader& reader) {
  SelectedFileSet files;
  std::vector<const Candidate*> to_read;
  for (const Candidate& candidate : found) {
    if (auto known = reader.unchanged(candidate))
      files.emplace(candidate.theme_path, std::move(*known));
    else
      to_read.push_back(&candidate);
  }
  Status outcome = support::ok();
  support::ordered_map(
      to_read.size(), reader.workers(), to_read.size(),
      [&](std::size_t index, std::size_t) { return reader.read(*to_read[index]); },
      [&](std::size_t index, Result<std::optional<ScannedFile>> read) {
        if (!read) {
          outcome = support::fail(std::move(read).error());
          return false;
        }
        if (*read) files.emplace(to_read[index]->theme_path, std::move(**read));
        return true;
      });
  if (!outcome) return support::fail(std::move(outcome).error());
  return files;
}

}  // namespace

Result<SelectionMatcher> build_selection_matcher(const Selection& selection) {
  std::vector<Pattern> ignore = command_line_patterns(selection.ignore, "--ignore");
  TRY_ASSIGN(from_file, read_themeignore(selection.path));
  ignore.insert(ignore.end(), from_file.begin(), from_file.end());
  SelectionMatcher matcher;
  TRY_ASSIGN(only, compile_patterns(command_line_patterns(selection.only, "--only")));
  TRY_ASSIGN(ignored, compile_patterns(ignore));
  matcher.only = std::move(only);
  matcher.ignore = std::move(ignored);
  matcher.ignore_settings = selection.ignore_settings;
  matcher.only_patterns = selection.only;
  for (Pattern& pattern : ignore) matcher.ignore_origins.push_back(std::move(pattern.origin));
  return matcher;
}

bool is_selected(const SelectionMatcher& matcher, std::string_view path) {
  if (!is_theme_file_path(path)) return false;
  if (matcher.ignore_settings && path == kSettingsDataPath) return false;
  if (!matcher.only.empty() && !any_matches(matcher.only, path)) return false;
  return !any_matches(matcher.ignore, path);
}

Result<SelectedFileSet> scan_theme_directory(const fs::path& root, const SelectionMatcher& matcher,
                                             ScanOptions options) {
  const Clock::time_point started = Clock::now();
  const auto root_status = platform::file_status(root, platform::FollowLinks::yes);
  if (!root_status || root_status->kind != platform::FileKind::directory)
    return support::fail("Theme path is not a directory: " + root.string());
  // A watcher compares each file's status with its earlier scan; reading it with the listing
  // is cheaper than looking each path up again.
  Walker walker(
      matcher,
      options.previous != nullptr ? platform::EntryStatus::regular_files : platform::EntryStatus::none,
      options.explain);
  if (options.explain == ExplainSkips::when_debugging && support::log::debug_enabled())
    trace_root_entries(root);
  Status walked = support::ok();
  for (const std::string_view name : kThemeDirectories) {
    const fs::path directory = root / name;
    const auto own = platform::file_status(directory, platform::FollowLinks::no);
    if (!own) continue;
    if (own->kind == platform::FileKind::symlink) {
      walked = support::fail("Theme directory is a symlink: " + std::string(name));
      break;
    }
    if (own->kind != platform::FileKind::directory) continue;
    walked = walker.walk(directory, std::string(name));
    if (!walked) break;
  }
  // The files found before a problem of the walk are read first: one of them may fail earlier.
  TRY_ASSIGN(files, read_all(walker.found(), Reader(options, started)));
  if (!walked) return support::fail(std::move(walked).error());
  return files;
}

}  // namespace mirelo::workspace
