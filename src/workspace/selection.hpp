#pragma once
// Which files take part in a command, and the scan of a local theme directory.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"
#include "workspace/glob.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::workspace {

namespace fs = std::filesystem;

struct Selection {
  fs::path path = ".";
  std::vector<std::string> only;
  std::vector<std::string> ignore;
  bool ignore_settings = false;
};

struct SelectionMatcher {
  std::vector<Glob> only;
  std::vector<Glob> ignore;  // --ignore patterns, then .themeignore patterns
  bool ignore_settings = false;
  // For messages that must say which rule to change: the --only patterns as written, and
  // where each ignore pattern came from ("--ignore 'x'", ".themeignore line 3 'x'"), in the
  // order of `only` and `ignore`.
  std::vector<std::string> only_patterns;
  std::vector<std::string> ignore_origins;
};

// The file that --ignore-settings leaves out.
inline constexpr std::string_view kSettingsDataPath = "config/settings_data.json";

// A write in the same timestamp tick as a read would not show in the file's size or times
// (two seconds on the coarsest file systems), so a file changed this recently is not trusted
// to stay what was read.
inline constexpr auto kSettleTime = std::chrono::seconds(2);

// What a scan saw of one selected file.
struct ScannedFile {
  support::Digest digest{};  // all zero when the scan read only the size
  std::uint64_t size = 0;
  platform::FileStatus status;  // as the file was when it was read
  // The file had not changed for a while when it was read, so a change that keeps its size
  // and times is ruled out (see scan_theme_directory).
  bool settled = false;

  // Content comparison: the file as scanned holds the bytes with this digest.
  friend bool operator==(const ScannedFile& file, const support::Digest& digest) {
    return file.digest == digest;
  }
};

// Theme path -> what the scan saw, ascending by bytes of the path.
using SelectedFileSet = std::map<ThemePath, ScannedFile>;

enum class ScanContent { hash, size_only };
// Whether MIRELO_DEBUG=1 traces each file or folder the scan leaves out, with the rule that
// did; a watcher's repeated scans would only repeat the same lines.
enum class ExplainSkips { when_debugging, never };

struct ScanOptions {
  ScanContent content = ScanContent::hash;
  // An earlier scan of the same root: a settled file whose size, times and identity are
  // unchanged keeps its digest without being read again.
  const SelectedFileSet* previous = nullptr;
  ExplainSkips explain = ExplainSkips::when_debugging;
  // Its status alone is not trusted for ever: a store through a shared mapping, or a file
  // system that caches attributes, can change a file without moving it. Numbering the scans
  // with `pass`, each file is read again on one pass in every `reread_every` (which one
  // depends on its path, so the reading is spread over the passes); 0 never forces a read.
  std::uint64_t pass = 0;
  std::uint64_t reread_every = 0;
  // Threads that read and hash the files (the settings' `workers`).
  std::size_t workers = 1;
};

// Compiles the selection, reading the theme directory's .themeignore when present.
support::Result<SelectionMatcher> build_selection_matcher(const Selection& selection);
bool is_selected(const SelectionMatcher& matcher, std::string_view path);
// The rule that leaves a theme path out ("--ignore 'x'", "--ignore-settings", ...), or nullopt
// when the path is selected.
std::optional<std::string> exclusion_reason(const SelectionMatcher& matcher, std::string_view path);
// Why a scan of `root` found nothing to select: no theme folder there, no file in them, or the
// rules that left every file out. The cause to give an empty-selection failure.
support::Error explain_empty_selection(const fs::path& root, const SelectionMatcher& matcher);
// Walks the nine theme directories under `root`; reads and hashes every selected file (on a
// few threads; the outcome, errors included, is that of reading them one after the other).
support::Result<SelectedFileSet> scan_theme_directory(const fs::path& root, const SelectionMatcher& matcher,
                                                      ScanOptions options = {});

}  // namespace mirelo::workspace
