#include "workspace/local_theme.hpp"

#include <utility>

namespace mirelo::workspace {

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

support::Status LocalTheme::locate() {
  if (root_) return support::ok();
  TRY_ASSIGN(located, resolve_theme_root(path_));
  root_ = std::move(located);
  return support::ok();
}

support::Result<fs::path> LocalTheme::destination(const ThemePath& path) {
  TRY(locate());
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

}  // namespace mirelo::workspace
