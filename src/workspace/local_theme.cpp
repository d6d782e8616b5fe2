#include "workspace/local_theme.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace mirelo::workspace {

namespace {

// Scanned files up to this size are read whole and checked before the request starts; larger
// ones are streamed from the file, which saves holding and copying them.
constexpr std::uint64_t kStreamAbove = 64 * 1024;

support::Error changed_since_scan() {
  return support::Error("File changed since it was scanned", support::ErrorKind::changed_since_scan);
}

// Hands out the file's bytes while checking them: the size as it goes, and the scan's digest
// before the last byte leaves, so a changed file never arrives complete.
class CheckedFileStream final : public support::PartStream {
 public:
  CheckedFileStream(platform::ReadableFile file, std::uint64_t size, const support::Digest& digest)
      : file_(std::move(file)), size_(size), digest_(digest) {}

  std::uint64_t size() const override { return size_; }

  support::Result<std::size_t> read(std::span<char> buffer) override {
    const std::uint64_t left = size_ - sent_;
    if (left == 0) return 0;
    TRY_ASSIGN(
        got,
        file_.read(buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)))));
    if (got == 0) return support::fail(changed_since_scan());  // shorter now
    hash_.update(std::string_view(buffer.data(), got));
    sent_ += got;
    if (sent_ == size_) TRY(check_complete());
    return got;
  }

  support::Status rewind() override {
    TRY(file_.rewind());
    hash_ = support::Sha256();
    sent_ = 0;
    return support::ok();
  }

 private:
  support::Status check_complete() {
    char extra = 0;
    TRY_ASSIGN(more, file_.read(std::span<char>(&extra, 1)));
    if (more != 0 || hash_.finish() != digest_) return support::fail(changed_since_scan());
    return support::ok();
  }

  platform::ReadableFile file_;
  std::uint64_t size_;
  support::Digest digest_;
  support::Sha256 hash_;
  std::uint64_t sent_ = 0;
};

// The whole file as one version of it, or nullopt when it changed while it was read: its
// status must be the same after the read as when it was opened, and a file changed just
// before must read the same a second time.
support::Result<std::optional<std::string>> read_one_version(platform::ReadableFile& file) {
  const auto started = std::chrono::system_clock::now();
  TRY_ASSIGN(bytes, file.read_rest(kMaxThemeFileBytes));
  TRY_ASSIGN(after, file.current_status());
  if (!platform::same_state(file.status(), after) || bytes.size() != after.size) return std::nullopt;
  if (started - std::max(after.modified, after.changed) >= kSettleTime) return bytes;
  TRY(file.rewind());
  TRY_ASSIGN(again, file.read_rest(kMaxThemeFileBytes));
  TRY_ASSIGN(last, file.current_status());
  if (again != bytes || !platform::same_state(after, last)) return std::nullopt;
  return bytes;
}

}  // namespace

support::Result<LocalTheme> LocalTheme::select(const Selection& selection) {
  TRY_ASSIGN(matcher, build_selection_matcher(selection));
  return LocalTheme(selection.path, std::move(matcher));
}

LocalTheme LocalTheme::whole(fs::path path) {
  return LocalTheme(std::move(path), SelectionMatcher{});
}

support::Result<SelectedFileSet> LocalTheme::scan(ScanOptions options) const {
  return scan_theme_directory(path_, matcher_, options);
}

support::Error LocalTheme::why_nothing_selected() const {
  return explain_empty_selection(path_, matcher_);
}

support::Status LocalTheme::locate_root() {
  if (root_) return support::ok();
  TRY_ASSIGN(located, resolve_theme_root(path_));
  root_ = std::move(located);
  return support::ok();
}

support::Result<fs::path> LocalTheme::destination(const ThemePath& path) {
  TRY(locate_root());
  return resolve_theme_file(*root_, path);
}

support::Result<fs::path> LocalTheme::local_file(const ThemePath& path, Locate how) {
  if (how == Locate::as_scanned) return path_ / path.local();
  return destination(path);
}

support::Result<platform::ReadableFile> LocalTheme::open(const ThemePath& path, Locate how) {
  TRY_ASSIGN(local, local_file(path, how));
  auto file = platform::ReadableFile::open_regular(local);
  if (!file) return support::fail(naming_theme_file(file.error(), path));
  return file;
}

support::Result<std::string> LocalTheme::read(const ThemePath& path, Locate how) {
  TRY_ASSIGN(file, open(path, how));
  // One byte past the limit is enough to know a file is too large.
  auto bytes = file.read_rest(kMaxThemeFileBytes);
  if (!bytes) return support::fail(naming_theme_file(bytes.error(), path));
  TRY(check_file_limits(path.view(), bytes->size()));
  return std::move(*bytes);
}

support::Result<UploadBody> LocalTheme::upload_body(const ThemePath& path,
                                                    const std::optional<ScannedContent>& scanned) {
  TRY_ASSIGN(file, open(path));
  const std::uint64_t size = file.status().size;
  TRY(check_file_limits(path.view(), size));
  if (!scanned) {
    // Nothing vouches for the bytes, so they are read first, whole: a file rewritten while the
    // request goes out must not arrive half old, half new.
    auto read = read_one_version(file);
    if (!read) return support::fail(naming_theme_file(read.error(), path));
    if (!*read) return support::fail(changed_since_scan());
    return UploadBody{std::move(**read), nullptr};
  }
  if (size != scanned->size) return support::fail(changed_since_scan());
  if (size <= kStreamAbove) {
    auto bytes = file.read_rest(kMaxThemeFileBytes);
    if (!bytes) return support::fail(naming_theme_file(bytes.error(), path));
    if (bytes->size() != size || support::sha256(*bytes) != scanned->digest)
      return support::fail(changed_since_scan());
    return UploadBody{std::move(*bytes), nullptr};
  }
  // The scan's digest is checked before the last byte leaves, so the file is streamed.
  return UploadBody{{}, std::make_unique<CheckedFileStream>(std::move(file), size, scanned->digest)};
}

}  // namespace mirelo::workspace
