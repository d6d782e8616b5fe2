#include "workspace/theme_root.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace mirelo::workspace {

namespace {

using platform::FileKind;
using platform::FollowLinks;
using support::Result;

bool is_link_itself(const fs::path& path) {
  const auto status = platform::file_status(path, FollowLinks::no);
  return status && status->kind == FileKind::symlink;
}

// The root made absolute, without empty or "." components (so "dir/" and "dir/." mean dir).
Result<fs::path> absolute_root(const fs::path& root) {
  fs::path joined = root;
  if (!root.is_absolute()) {
    TRY_ASSIGN(cwd, platform::current_directory());
    joined = cwd / root;
  }
  fs::path clean;
  for (const fs::path& part : joined)
    if (!part.empty() && part != ".") clean /= part;
  return clean;
}

// The canonical form of the longest existing ancestor, followed by the missing components.
Result<fs::path> resolve_root(const fs::path& absolute) {
  fs::path existing = absolute;
  std::vector<fs::path> missing;
  while (!platform::file_status(existing, FollowLinks::yes)) {
    if (!existing.has_filename() || !existing.has_parent_path() || existing.parent_path() == existing)
      return support::fail("Invalid destination root");
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  TRY_ASSIGN(resolved, platform::canonical(existing));
  for (auto part = missing.rbegin(); part != missing.rend(); ++part) resolved /= *part;
  return resolved;
}

}  // namespace

Result<ThemeRoot> resolve_theme_root(const fs::path& root) {
  TRY_ASSIGN(absolute, absolute_root(root));
  if (std::any_of(absolute.begin(), absolute.end(), [](const fs::path& part) { return part == ".."; }))
    return support::fail("Destination path cannot contain '..'");
  if (is_link_itself(absolute)) return support::fail("Theme root cannot be a symlink");
  TRY_ASSIGN(resolved_root, resolve_root(absolute));
  return ThemeRoot{std::move(resolved_root)};
}

Result<fs::path> resolve_theme_file(const ThemeRoot& root, const ThemePath& theme_path) {
  const fs::path relative = theme_path.local();
  // Every step below the root is checked, the destination itself included.
  fs::path current = root.path;
  const fs::path destination = root.path / relative;
  for (const fs::path& part : relative) {
    current /= part;
    const auto status = platform::file_status(current, FollowLinks::no);
    if (!status) continue;
    if (status->kind == FileKind::symlink)
      return support::fail("Refusing to write through a symlink: " + current.string());
    // A file where a folder is needed would stop the write half-way through a pull. For a
    // reader the path is gone, as when the system answers ENOTDIR.
    if (current != destination && status->kind != FileKind::directory)
      return support::fail(support::Error("Not a directory", support::ErrorKind::not_found, 0,
                                          support::Error(current.string())));
  }
  return current;
}

}  // namespace mirelo::workspace
