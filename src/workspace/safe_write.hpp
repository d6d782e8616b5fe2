#pragma once
// Locating files under a root without passing through links, and all-or-nothing writes.

#include <filesystem>
#include <memory>
#include <string_view>

#include "support/error.hpp"

namespace mirelo::workspace {

namespace fs = std::filesystem;

enum class Replace { no, yes };

// A theme root located once for a whole command: absolute, without "..", not itself a link,
// and canonical as far as it exists.
struct ThemeRoot {
  fs::path path;
};
support::Result<ThemeRoot> resolve_theme_root(const fs::path& root);

// Absolute path of `theme_path` under `root`, refusing "..", linked roots and links on the way.
support::Result<fs::path> resolve_theme_file(const fs::path& root, std::string_view theme_path);
// The same below a root that is already located.
support::Result<fs::path> resolve_theme_file(const ThemeRoot& root, std::string_view theme_path);
// Writes through a hidden ".mirelo-{pid}-{name}.tmp" sibling; replaces an existing file only with
// Replace::yes. An I/O failure reads "{system message}: {path}", the path being the destination (or the
// folder that could not be created).
support::Status write_file_atomically(const fs::path& destination, std::string_view bytes, Replace replace);

// write_file_atomically in three steps, so the flush can run on another thread: write the
// temporary sibling, flush it, then put it in place. Errors read as those of
// write_file_atomically; a file dropped before commit() removes its temporary sibling.
class StagedFile {
 public:
  static support::Result<StagedFile> write(const fs::path& destination, std::string_view bytes);
  // An empty temporary sibling, to be filled by append() before the flush.
  static support::Result<StagedFile> create(const fs::path& destination);
  support::Status append(std::string_view bytes);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();
  // Flushes the data and metadata to stable storage and closes the file.
  support::Status flush();
  support::Status commit(Replace replace);
  const fs::path& destination() const;

 private:
  struct State;
  explicit StagedFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mirelo::workspace
