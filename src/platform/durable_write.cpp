// All-or-nothing writes, built only from the calls in fs.hpp and shared by every platform.
#include "platform/durable_write.hpp"

#include <optional>
#include <string>

namespace mirelo::platform {

namespace {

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
  return support::fail(support::naming_path(status.error(), path.string()));
}

}  // namespace

RemoveOnDrop::~RemoveOnDrop() {
  if (!path_.empty()) (void)remove_file(path_);
}

Status write_new_file(const fs::path& path, std::string_view bytes,
                      std::optional<std::uint32_t> exact_permissions) {
  // A file that gets its final permissions later stays private until it is complete.
  TRY_ASSIGN(file, NewFile::create_exclusive(path, exact_permissions ? 0600 : 0666));
  RemoveOnDrop created(path);
  TRY(file.write_all(bytes));
  if (exact_permissions) TRY(file.set_permissions(*exact_permissions));
  TRY(file.sync());
  TRY(file.close());
  created.hand_over();
  return {};
}

struct StagedFile::State {
  fs::path destination;
  RemoveOnDrop temporary;
  std::optional<NewFile> file;  // open until flushed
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
  std::unique_ptr<State> state(new State{destination, RemoveOnDrop(temporary_sibling(destination)), {}});
  // The temporary file is ours; a full disk or a denied write is about the destination.
  auto file = NewFile::create_exclusive(state->temporary.path());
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
  NewFile file = std::move(*state.file);
  state.file.reset();
  TRY(naming(file.sync(), state.destination));
  return naming(file.close(), state.destination);
}

Status StagedFile::commit(Replace replace) {
  State& state = *state_;
  // rename_replace swaps a file in atomically and refuses a directory (the old file stays until
  // then); rename_no_replace never overwrites an existing destination.
  const auto put_in_place = replace == Replace::yes ? platform::rename_replace : platform::rename_no_replace;
  TRY(naming(put_in_place(state.temporary.path(), state.destination), state.destination));
  state.temporary.hand_over();
  return support::ok();
}

Status write_file_atomically(const fs::path& destination, std::string_view bytes, Replace replace) {
  TRY_ASSIGN(staged, StagedFile::write(destination, bytes));
  TRY(staged.flush());
  return staged.commit(replace);
}

}  // namespace mirelo::platform
