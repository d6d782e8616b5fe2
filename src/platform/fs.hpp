#pragma once
// File-system calls, wrapped so they never throw and return the OS message on failure.
// Error messages are the operating system's text (strerror), with no added context.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/handle.hpp"
#include "support/error.hpp"

namespace mirelo::platform {

namespace fs = std::filesystem;
using support::Result;
using support::Status;

// The path that UTF-8 text names. Text becomes a path only through this: on Windows the
// narrow std::filesystem::path constructor reads bytes as single characters, not as UTF-8.
fs::path path_from_utf8(std::string_view text);

enum class FileKind { regular, directory, symlink, other };
enum class FollowLinks { no, yes };

struct FileStatus {
  FileKind kind;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
  std::uint32_t permissions = 0;  // POSIX mode bits (07777)
  // Identity of the file itself, so a file replaced under the same name can be told apart.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Last change of content or metadata; unlike `modified`, no tool can set it back.
  std::chrono::system_clock::time_point changed;
};

// True when nothing that a change of content moves differs: kind, size, times and identity.
inline bool same_state(const FileStatus& a, const FileStatus& b) {
  return a.kind == b.kind && a.size == b.size && a.modified == b.modified && a.changed == b.changed &&
         a.device == b.device && a.inode == b.inode;
}

// Metadata of `path`; fails (with the OS message) when it does not exist or cannot be queried.
Result<FileStatus> file_status(const fs::path& path, FollowLinks follow);

// True when something exists at `path` (following links).
bool exists(const fs::path& path);

// True when `error` is one of these calls reporting that nothing is at a path (it, or a
// directory on the way, is missing): what a file deleted between a listing and a read gives.
// The error may name the path as its cause.
bool is_not_found(const support::Error& error);

// Whole file; fails with the OS message. With `limit`, reads at most limit + 1 bytes
// so the caller can tell an oversized file without loading all of it.
Result<std::string> read_file(const fs::path& path, std::optional<std::uint64_t> limit = std::nullopt);

// Like read_file, but refuses anything that is not a regular file ("Not a regular file"), so a
// FIFO or device (swapped in after a listing, or named by the user) can neither block nor
// flood the read. Unless `follow` says otherwise, a symbolic link in the last component is
// refused too ("Too many levels of symbolic links"), so it cannot redirect the read.
Result<std::string> read_regular_file(const fs::path& path, std::optional<std::uint64_t> limit = std::nullopt,
                                      FollowLinks follow = FollowLinks::no);

// A regular file open for reading, with the status it had when opened. The same refusals as
// read_regular_file: a FIFO or device is never read, a link in the last component is refused
// unless `follow` says otherwise.
class ReadableFile {
 public:
  static Result<ReadableFile> open_regular(const fs::path& path, FollowLinks follow = FollowLinks::no);
  const FileStatus& status() const { return status_; }
  // The status as it is now (the file may have changed since it was opened).
  Result<FileStatus> current_status() const;
  // Fills the start of `buffer`; 0 only at the end of the file.
  Result<std::size_t> read(std::span<char> buffer);
  // The rest of the file, at most limit + 1 bytes (as read_file).
  Result<std::string> read_rest(std::optional<std::uint64_t> limit);
  // Back to the first byte.
  Status rewind();

 private:
  ReadableFile(OwnedHandle file, FileStatus status) : file_(std::move(file)), status_(status) {}
  OwnedHandle file_;
  FileStatus status_;
};

// Bound for the small text files that are read whole: configuration, token, ".themeignore".
inline constexpr std::uint64_t kMaxSmallFileBytes = std::uint64_t{1} << 20;
inline constexpr const char* kSmallFileTooLarge = "File too large (over 1 MiB)";

// A small text file the user names (links followed): read_regular_file bounded by
// kMaxSmallFileBytes, failing with kSmallFileTooLarge beyond it.
Result<std::string> read_small_file(const fs::path& path);

struct DirectoryEntry {
  std::string name;  // raw bytes of the entry's name
  FileKind kind;     // not following links
  // For regular files when asked for, and when it could be read: the status, not following links.
  std::optional<FileStatus> status = std::nullopt;
};
enum class EntryStatus { none, regular_files };
// Entries of a directory in the order the platform lists them ("." and ".." left out). With
// EntryStatus::regular_files, the status of each regular file is read relative to the open
// directory, which spares a lookup of the whole path per file.
Result<std::vector<DirectoryEntry>> list_directory(const fs::path& path,
                                                   EntryStatus with = EntryStatus::none);

// A file opened for writing that was created exclusively (fails if the name is taken).
class NewFile {
 public:
  static Result<NewFile> create_exclusive(const fs::path& path, std::uint32_t mode = 0666);
  Status write_all(std::string_view bytes);
  Status set_permissions(std::uint32_t mode);
  // Flushes the file's data and metadata to stable storage.
  Status sync();
  Status close();

 private:
  explicit NewFile(OwnedHandle file) : file_(std::move(file)) {}
  OwnedHandle file_;
};

// True when the file system at `directory` finds a name whatever the case of its letters or
// the Unicode form of its accents, so that two such names would be one file. A directory that
// does not exist yet is judged by its nearest existing ancestor, whose rule new folders take;
// a hidden name may be created there for a moment to find out. Always true on Windows; true
// where it cannot be told.
bool folds_case(const fs::path& directory);

Status create_directories(const fs::path& path);
// Renames, atomically replacing an existing file at `to`.
Status rename_replace(const fs::path& from, const fs::path& to);
// Renames, failing ("File exists") when `to` exists: one step where the file system
// allows it, else a hard link and the removal of `from`.
Status rename_no_replace(const fs::path& from, const fs::path& to);
// Creates `link` as a hard link to `target`; fails when `link` exists.
Status hard_link(const fs::path& target, const fs::path& link);
// Removes a file or an empty directory.
Status remove_file(const fs::path& path);
Result<fs::path> canonical(const fs::path& path);
Result<fs::path> current_directory();
// Absolute path of the running executable.
Result<fs::path> executable_path();
// Process id of this process.
std::uint64_t current_process_id();

}  // namespace mirelo::platform
