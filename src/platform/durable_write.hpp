#pragma once
// All-or-nothing writes: a file is complete where it is expected, or absent. Built only from
// the calls in fs.hpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"
#include "support/error.hpp"

namespace mirelo::platform {

// Creates `path` exclusively (an existing name, a link included, makes it fail), writes
// `bytes`, gives it `exact_permissions` when set (otherwise the system's default for a new
// file), flushes it to stable storage and closes it. A file this call created is removed
// again when a later step fails, so a failure leaves nothing behind.
Status write_new_file(const fs::path& path, std::string_view bytes,
                      std::optional<std::uint32_t> exact_permissions = std::nullopt);

// A file this process created: dropping the guard removes it (ignoring failures) unless it
// has been handed over.
class RemoveOnDrop {
 public:
  explicit RemoveOnDrop(fs::path path) : path_(std::move(path)) {}
  RemoveOnDrop(RemoveOnDrop&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  RemoveOnDrop& operator=(RemoveOnDrop&&) = delete;
  ~RemoveOnDrop();
  // Keeps the file: it now belongs to someone else.
  void hand_over() { path_.clear(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

enum class Replace { no, yes };

// Writes through a hidden ".mirelo-{pid}-{unique}-{name}.tmp" sibling that no scan ever selects, so a
// write cut short leaves nothing that could be taken for the file; replaces an existing file
// only with Replace::yes. Creates missing folders. An I/O failure reads "{system message}:
// {path}", the path being the destination (or the folder that could not be created).
Status write_file_atomically(const fs::path& destination, std::string_view bytes, Replace replace);

// write_file_atomically in three steps, so the flush can run on another thread: write the
// temporary sibling, flush it, then put it in place. Errors read as those of
// write_file_atomically; a file dropped before commit() removes its temporary sibling.
class StagedFile {
 public:
  static Result<StagedFile> write(const fs::path& destination, std::string_view bytes);
  // An empty temporary sibling, to be filled by append() before the flush.
  static Result<StagedFile> create(const fs::path& destination);
  Status append(std::string_view bytes);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();
  // Flushes the data and metadata to stable storage and closes the file.
  Status flush();
  Status commit(Replace replace);
  const fs::path& destination() const;

 private:
  struct State;
  explicit StagedFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "{prefix}{pid}-{unique}[-{label}]{extension}" in `directory`: a hidden name for a new file of
// this run. The unique part differs from call to call, so the name does not meet a file that
// a killed run left (a later run may well have the same process id, as in a fresh container);
// the label is shortened (at a character boundary) so the name stays within 255 bytes.
fs::path unique_temporary_path(const fs::path& directory, std::string_view prefix, std::string_view label,
                               std::string_view extension);

// True when an exclusive create failed because the name is taken.
bool is_name_taken(const support::Error& error);

// Removes from `directory` the temporary files that write_file_atomically and StagedFile left
// behind in runs that were killed: only regular files whose name has exactly their form, and
// only when the process named in it is provably gone (never this process's own). Best effort:
// whatever cannot be listed or removed stays.
void remove_stale_temporaries(const fs::path& directory);

}  // namespace mirelo::platform
