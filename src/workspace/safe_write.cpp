#include "workspace/safe_write.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::workspace {

namespace {

using platform::FileKind;
using platform::FollowLinks;
using support::Result;
using support::Status;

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

// A hidden sibling: no scan ever selects a hidden name, so a write that a kill cut short
// leaves nothing that a push could upload or take for a theme file.
fs::path temporary_sibling(const fs::path& destination) {
  fs::path name = ".mirelo-" + std::to_string(platform::current_process_id()) + "-";
  name += destination.filename();
  name += ".tmp";
  return destination.parent_path() / name;
}

// An I/O error keeps the system's text first, as scripts expect it, and then names the file.
Status naming(Status status, const fs::path& path) {
  if (status) return status;
  return support::fail(status.error().display(), support::Error(path.string()));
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

Result<fs::path> resolve_theme_file(const fs::path& root, std::string_view theme_path) {
  TRY(validate_theme_path(theme_path));
  TRY_ASSIGN(resolved_root, resolve_theme_root(root));
  return resolve_theme_file(resolved_root, theme_path);
}

Result<fs::path> resolve_theme_file(const ThemeRoot& root, std::string_view theme_path) {
  TRY_ASSIGN(relative, validate_theme_path(theme_path));
  // Every step below the root is checked, the destination itself included.
  fs::path current = root.path;
  const fs::path destination = root.path / relative;
  for (const fs::path& part : relative) {
    current /= part;
    const auto status = platform::file_status(current, FollowLinks::no);
    if (!status) continue;
    if (status->kind == FileKind::symlink)
      return support::fail("Refusing to write through a symlink: " + current.string());
    // A file where a folder is needed would stop the write half-way through a pull.
    if (current != destination && status->kind != FileKind::directory)
      return support::fail("Not a directory", support::Error(current.string()));
  }
  return current;
}

struct StagedFile::State {
  fs::path destination;
  platform::RemoveOnDrop temporary;
  std::optional<platform::NewFile> file;  // open until flushed
};

StagedFile::StagedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

const fs::path& StagedFile::destination() const {
  return state_->destination;
}

Result<StagedFile> StagedFile::create(const fs::path& destination) {
  if (!destination.has_filename() || !destination.has_parent_path())
    return support::fail("Destination has no parent");
  TRY(naming(platform::create_directories(destination.parent_path()), destination.parent_path()));

  // Armed before the exclusive create, so a stale file of the same name is cleared for the next attempt.
  std::unique_ptr<State> state(
      new State{destination, platform::RemoveOnDrop(temporary_sibling(destination)), {}});
  // The temporary file is ours; a full disk or a denied write is about the destination.
  auto file = platform::NewFile::create_exclusive(state->temporary.path());
  if (!file) return std::unexpected(naming(std::unexpected(std::move(file).error()), destination).error());
  state->file = std::move(*file);
  return StagedFile(std::move(state));
}

Status StagedFile::append(std::string_view bytes) {
  State& state = *state_;
  if (!state.file) return support::fail("File already flushed", support::Error(state.destination.string()));
  return naming(state.file->write_all(bytes), state.destination);
}

Result<StagedFile> StagedFile::write(const fs::path& destination, std::string_view bytes) {
  TRY_ASSIGN(staged, create(destination));
  TRY(staged.append(bytes));
  return staged;
}

Status StagedFile::flush() {
  State& state = *state_;
  if (!state.file) return support::ok();
  platform::NewFile file = std::move(*state.file);
  state.file.reset();
  TRY(naming(file.sync(), state.destination));
  return naming(file.close(), state.destination);
}

Status StagedFile::commit(Replace replace) {
  State& state = *state_;
  const fs::path& destination = state.destination;
  platform::RemoveOnDrop& temporary = state.temporary;
  if (replace == Replace::yes) {
    // rename replaces a file atomically and refuses a directory; the old file stays until then.
    TRY(naming(platform::rename_replace(temporary.path(), destination), destination));
    temporary.hand_over();
    return support::ok();
  }
  // An existing destination is never overwritten.
  TRY(naming(platform::rename_no_replace(temporary.path(), destination), destination));
  temporary.hand_over();
  return support::ok();
}

Status write_file_atomically(const fs::path& destination, std::string_view bytes, Replace replace) {
  TRY_ASSIGN(staged, StagedFile::write(destination, bytes));
  TRY(staged.flush());
  return staged.commit(replace);
}

}  // namespace mirelo::workspace
