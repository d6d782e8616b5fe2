// All-or-nothing writes, built only from the calls in fs.hpp and shared by every platform.
#include "platform/durable_write.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace mirelo::platform {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kTemporaryPrefix = ".mirelo-";
constexpr std::string_view kTemporaryExtension = ".tmp";
// A name taken by another run's file is tried again under a new unique part this many times.
constexpr int kCreateAttempts = 16;

// Different on every call, without a random device (an empty root may have none): the
// clocks, a stack address (randomised per process) and the attempt, mixed (splitmix64).
std::uint64_t unique_number(std::uint64_t attempt) {
  const int local = 0;
  std::uint64_t x =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) << 1) ^
      reinterpret_cast<std::uintptr_t>(&local) ^ (attempt * 0x9e3779b97f4a7c15ULL);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// At most `limit` bytes of `text`, cut before a UTF-8 continuation byte.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path temporary_sibling(const fs::path& destination, std::uint64_t attempt) {
  const std::string name = utf8_of(destination.filename());
  const std::string pid = std::to_string(current_process_id());
  const std::string unique = std::to_string(unique_number(attempt));
  const std::size_t fixed =
      kTemporaryPrefix.size() + pid.size() + 1 + unique.size() + 1 + kTemporaryExtension.size();
  const std::string text = std::string(kTemporaryPrefix) + pid + "-" + unique + "-" +
                           std::string(utf8_prefix(name, kMaxNameBytes - fixed)) +
                           std::string(kTemporaryExtension);
  return destination.parent_path() / path_from_utf8(text);
}

// Digits only, at least one, fitting 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The process id in a name of exactly the form temporary_sibling gives, else nullopt.
std::optional<std::uint64_t> owner_of_temporary(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporaryExtension)) return std::nullopt;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporaryExtension.size());
  const auto pid_end = name.find('-');
  if (pid_end == std::string_view::npos) return std::nullopt;
  const auto unique_end = name.find('-', pid_end + 1);
  if (unique_end == std::string_view::npos || unique_end + 1 >= name.size()) return std::nullopt;
  if (!decimal(name.substr(pid_end + 1, unique_end - pid_end - 1))) return std::nullopt;
  return decimal(name.substr(0, pid_end));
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

  for (int attempt = 0;; ++attempt) {
    fs::path temporary = temporary_sibling(destination, static_cast<std::uint64_t>(attempt));
    auto file = NewFile::create_exclusive(temporary);
    // A taken name belongs to someone else, so it is left alone and another one tried.
    if (!file && is_name_taken(file.error()) && attempt + 1 < kCreateAttempts) continue;
    // The temporary file is ours; a full disk or a denied write is about the destination.
    if (!file) return std::unexpected(naming(std::unexpected(std::move(file).error()), destination).error());
    std::unique_ptr<State> state(
        new State{destination, RemoveOnDrop(std::move(temporary)), std::move(*file)});
    return StagedFile(std::move(state));
  }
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

fs::path unique_temporary_path(const fs::path& directory, std::string_view prefix, std::string_view label,
                               std::string_view extension) {
  const std::string head =
      std::string(prefix) + std::to_string(current_process_id()) + "-" + std::to_string(unique_number(0));
  std::string name = head;
  if (!label.empty()) {
    const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, head.size() + 1 + extension.size());
    name += "-" + std::string(utf8_prefix(label, room));
  }
  name += extension;
  return directory / path_from_utf8(name);
}

void remove_stale_temporaries(const fs::path& directory) {
  auto entries = list_directory(directory);
  if (!entries) return;
  const std::uint64_t own = current_process_id();
  for (const DirectoryEntry& entry : *entries) {
    if (entry.kind != FileKind::regular) continue;
    const auto owner = owner_of_temporary(entry.name);
    if (!owner || *owner == own || !process_is_gone(*owner)) continue;
    (void)remove_file(directory / path_from_utf8(entry.name));
  }
}

}  // namespace mirelo::platform
