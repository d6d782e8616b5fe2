#pragma once
// The local side of one command: the theme directory, its selection and its files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/sha256.hpp"
#include "workspace/selection.hpp"
#include "workspace/theme_path.hpp"
#include "workspace/theme_root.hpp"

namespace mirelo::workspace {

// How a file of the theme is found on disk.
enum class Locate {
  // Below the located root (resolve_theme_root, resolve_theme_file): no ".." in the root, no
  // link as the root or on the way. What a transfer or a copy reads and every write.
  below_root,
  // The theme directory as given joined with the path, as the scan walked it (check).
  as_scanned,
};

// What a scan read of a file that is to be uploaded.
struct ScannedContent {
  std::uint64_t size = 0;
  support::Digest digest{};
};

// The bytes an upload sends: held whole, or, for a large file a scan vouched for, a stream
// that checks them against the scan as they leave.
struct UploadBody {
  std::string bytes;
  std::unique_ptr<support::PartStream> stream;  // when set, `bytes` is empty
};

// One per command. The selection is compiled when the object is made; the root is located at
// its first use, so a bad root is reported where it always has been: at the first file read
// or written, not before the remote list or the scan.
class LocalTheme {
 public:
  // Compiles the selection, reading the theme directory's .themeignore when present.
  static support::Result<LocalTheme> select(const Selection& selection);
  // The whole theme directory, with no selection rules: every theme file is selected (a new
  // theme being written, say).
  static LocalTheme whole(fs::path path);

  bool selects(const ThemePath& path) const { return is_selected(matcher_, path.view()); }

  support::Result<SelectedFileSet> scan(ScanOptions options = {}) const;
  // Why a scan found nothing: the cause to give an empty-selection failure.
  support::Error why_nothing_selected() const;

  // Locates the root now if it has not been located yet. Once it has, open, read and
  // destination only read it, so they may run on several threads.
  support::Status locate_root();
  // Forgets the located root: the directory may have moved since (a watcher's next cycle).
  void forget_root() { root_.reset(); }

  // Opens a theme file, refused unless it is a regular file (a FIFO can never block the
  // read). A system error reads "{system message}: {theme path}", as the scan's do.
  support::Result<platform::ReadableFile> open(const ThemePath& path, Locate how = Locate::below_root);
  // The whole file, held to the theme file limits again (it may have grown since a scan);
  // errors name the file as above.
  support::Result<std::string> read(const ThemePath& path, Locate how = Locate::below_root);
  // The file below the root as one upload sends it. Its size is held to the limits. Without
  // `scanned`, it is read whole first as one version: its status must not move during the
  // read, and a file changed within kSettleTime must read the same twice. With `scanned`,
  // exactly those bytes are sent (streamed, for a large file, and checked before the last
  // byte leaves). Either way a file that changed fails with "File changed since it was
  // scanned" (ErrorKind::changed_since_scan), from here or from the stream; other errors
  // name the file.
  support::Result<UploadBody> upload_body(const ThemePath& path,
                                          const std::optional<ScannedContent>& scanned);
  // Where the file is written: below the located root, never through a link.
  support::Result<fs::path> destination(const ThemePath& path);

 private:
  LocalTheme(fs::path path, SelectionMatcher matcher)
      : path_(std::move(path)), matcher_(std::move(matcher)) {}
  support::Result<fs::path> local_file(const ThemePath& path, Locate how);

  fs::path path_;
  SelectionMatcher matcher_;
  std::optional<ThemeRoot> root_;
};

}  // namespace mirelo::workspace
