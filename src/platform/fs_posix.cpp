#include <dirent.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/durable_write.hpp"
#include "platform/fs.hpp"

namespace mirelo::platform {

namespace {

support::ErrorKind kind_of_errno(int code) {
  return code == ENOENT || code == ENOTDIR ? support::ErrorKind::not_found : support::ErrorKind::system;
}
support::Error os_error(int code) {
  return support::Error(std::strerror(code), kind_of_errno(code), code);
}
support::Error os_error(const std::error_code& code) {
  return support::Error(code.message(), kind_of_errno(code.value()), code.value());
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using OpenDirectory = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::string(text));
}

namespace {

std::chrono::system_clock::time_point time_of(const timespec& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

FileStatus status_of(const struct stat& info) {
  return FileStatus{kind_of(info.st_mode),
                    static_cast<std::uint64_t>(info.st_size),
                    time_of(info.st_mtim),
                    static_cast<std::uint32_t>(info.st_mode & 07777),
                    static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino),
                    time_of(info.st_ctim)};
}

}  // namespace

Result<FileStatus> file_status(const fs::path& path, FollowLinks follow) {
  struct stat info {};
  const int rc = follow == FollowLinks::yes ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return support::fail(os_error(errno));
  return status_of(info);
}

bool exists(const fs::path& path) {
  return file_status(path, FollowLinks::yes).has_value();
}

bool is_name_taken(const support::Error& error) {
  return error.kind() == support::ErrorKind::system && error.code() == EEXIST;
}

bool is_not_found(const support::Error& error) {
  // The kind was set where the system call failed; asking the file system again instead
  // would race with whatever removed the file.
  return error.has_kind(support::ErrorKind::not_found);
}

namespace {

// Reads an open descriptor to its end, or to limit + 1 bytes, straight into the result
// (without first zero-filling a buffer that the read overwrites anyway).
Result<std::string> read_descriptor(int fd, std::uint64_t size_hint, std::optional<std::uint64_t> limit) {
  const std::uint64_t cap = limit ? *limit + 1 : UINT64_MAX;
  // One byte beyond the reported size lets a read notice the end (or growth) without regrowing.
  const std::uint64_t initial = size_hint > 0 ? size_hint + 1 : std::uint64_t{1} << 16;
  std::size_t capacity = static_cast<std::size_t>(std::min(initial, cap));
  std::size_t filled = 0;
  int error = 0;
  bool at_end = false;
  std::string bytes;
  while (!at_end && error == 0) {
    bytes.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
      while (filled < size) {
        const ssize_t got = ::read(fd, data + filled, size - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          error = got < 0 ? errno : 0;
          at_end = true;
          break;
        }
        filled += static_cast<std::size_t>(got);
      }
      return filled;
    });
    if (filled == capacity) {
      if (capacity == cap) break;
      capacity = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{capacity} * 2, cap));
    }
  }
  if (error != 0) return support::fail(os_error(error));
  return bytes;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::optional<std::uint64_t> limit) {
  const OwnedHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return support::fail(os_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return support::fail(os_error(errno));
  if (S_ISDIR(info.st_mode)) return support::fail(os_error(EISDIR));
  return read_descriptor(file.get(), S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0,
                         limit);
}

Result<std::string> read_regular_file(const fs::path& path, std::optional<std::uint64_t> limit,
                                      FollowLinks follow) {
  TRY_ASSIGN(file, ReadableFile::open_regular(path, follow));
  return file.read_rest(limit);
}

Result<ReadableFile> ReadableFile::open_regular(const fs::path& path, FollowLinks follow) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO; regular files ignore it.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow == FollowLinks::no ? O_NOFOLLOW : 0);
  OwnedHandle file(::open(path.c_str(), flags));
  if (!file.valid()) return support::fail(os_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return support::fail(os_error(errno));
  if (S_ISDIR(info.st_mode)) return support::fail(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return support::fail("Not a regular file");
  return ReadableFile(std::move(file), status_of(info));
}

Result<FileStatus> ReadableFile::current_status() const {
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0) return support::fail(os_error(errno));
  return status_of(info);
}

Result<std::size_t> ReadableFile::read(std::span<char> buffer) {
  while (true) {
    const ssize_t got = ::read(file_.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return support::fail(os_error(errno));
  }
}

Result<std::string> ReadableFile::read_rest(std::optional<std::uint64_t> limit) {
  return read_descriptor(file_.get(), status_.size, limit);
}

Status ReadableFile::rewind() {
  if (::lseek(file_.get(), 0, SEEK_SET) != 0) return support::fail(os_error(errno));
  return {};
}

Result<std::vector<DirectoryEntry>> list_directory(const fs::path& path, EntryStatus with) {
  const OpenDirectory directory(::opendir(path.c_str()));
  if (!directory) return support::fail(os_error(errno));
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = FileKind::other;
    switch (entry->d_type) {
      case DT_REG:
        kind = FileKind::regular;
        break;
      case DT_DIR:
        kind = FileKind::directory;
        break;
      case DT_LNK:
        kind = FileKind::symlink;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not report the type in the listing.
        auto info = file_status(path / name, FollowLinks::no);
        if (!info && is_not_found(info.error())) {
          errno = 0;
          continue;  // removed since the listing began: not an entry any more
        }
        if (!info) return support::fail(info.error());
        kind = info->kind;
        break;
      }
      default:
        break;
    }
    std::optional<FileStatus> status;
    struct stat info {};
    if (with == EntryStatus::regular_files && kind == FileKind::regular &&
        ::fstatat(::dirfd(directory.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      status = status_of(info);
    entries.push_back({name, kind, status});
    errno = 0;
  }
  if (errno != 0) return support::fail(os_error(errno));
  return entries;
}

namespace {

enum class Verdict { folds, keeps_apart, unknown };

// `other` looked up in `directory` beside `name`: the same file means the lookup folds the
// difference; nothing there means it does not.
Verdict same_file(int directory, const std::string& name, const std::string& other) {
  struct stat own {};
  struct stat found {};
  if (::fstatat(directory, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return Verdict::unknown;
  if (::fstatat(directory, other.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Verdict::keeps_apart : Verdict::unknown;
  return own.st_dev == found.st_dev && own.st_ino == found.st_ino ? Verdict::folds : Verdict::keeps_apart;
}

// One name of `directory` looked up again with the case of its ASCII letters swapped.
Verdict probe_name(int directory, const std::string& name) {
  std::string swapped = name;
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  if (swapped == name) return Verdict::unknown;
  return same_file(directory, name, swapped);
}

// A hidden name of our own created in `directory`, looked up in upper case and with its "é"
// decomposed, then removed: what the folder does with new names, even when it is empty.
Verdict probe_new_name(const fs::path& directory) {
  const OwnedHandle opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return Verdict::unknown;
  const std::string pid = std::to_string(::getpid());
  const std::string name = ".mirelo-" + pid + "-case-probe-\xC3\xA9.tmp";
  const std::string upper = ".MIRELO-" + pid + "-CASE-PROBE-\xC3\xA9.TMP";
  const std::string decomposed = ".mirelo-" + pid + "-case-probe-e\xCC\x81.tmp";
  // A leftover of a run that had our process id is as good a probe, and goes as well.
  OwnedHandle created(
      ::openat(opened.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!created.valid() && errno != EEXIST) return Verdict::unknown;
  // Closed before it is removed: some file systems keep a file removed while open under
  // another hidden name until it is closed.
  (void)created.close();
  Verdict verdict = same_file(opened.get(), name, upper);
  if (verdict == Verdict::keeps_apart) verdict = same_file(opened.get(), name, decomposed);
  (void)::unlinkat(opened.get(), name.c_str(), 0);
  return verdict;
}

// The first entry of `path` that tells.
Verdict probe_entries(const fs::path& path) {
  const OpenDirectory directory(::opendir(path.c_str()));
  if (!directory) return Verdict::unknown;
  while (const dirent* entry = ::readdir(directory.get())) {
    const Verdict verdict = probe_name(::dirfd(directory.get()), entry->d_name);
    if (verdict != Verdict::unknown) return verdict;
  }
  return Verdict::unknown;
}

bool has_casefold_attribute(const fs::path& path) {
#if defined(__linux__)
  // Linux's per-folder case folding (ext4, f2fs, tmpfs); the flag is inherited by new folders.
  constexpr long kCasefold = 0x40000000;  // FS_CASEFOLD_FL
  const OwnedHandle directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  long flags = 0;
  return directory.valid() && ::ioctl(directory.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & kCasefold) != 0;
#else
  (void)path;
  return false;
#endif
}

bool declared_case_insensitive(const fs::path& path) {
#if defined(_PC_CASE_SENSITIVE)
  return ::pathconf(path.c_str(), _PC_CASE_SENSITIVE) == 0;
#else
  (void)path;
  return false;
#endif
}

}  // namespace

bool folds_case(const fs::path& directory) {
  fs::path existing = directory;
  struct stat info {};
  while (::stat(existing.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (!existing.has_relative_path()) return false;
    existing = existing.parent_path();
  }
  if (has_casefold_attribute(existing) || declared_case_insensitive(existing)) return true;
  // Otherwise ask the file system itself: a name created for the purpose, or where nothing can
  // be created, an entry of the folder looked up in the other case, or else the folder's own
  // name (or an ancestor's) in its parent, on the same file system.
  Verdict verdict = probe_new_name(existing);
  if (verdict == Verdict::unknown) verdict = probe_entries(existing);
  for (fs::path current = existing; verdict == Verdict::unknown && current.has_relative_path();
       current = current.parent_path()) {
    const fs::path parent = current.parent_path();
    struct stat parent_info {};
    if (::stat(parent.c_str(), &parent_info) != 0 || parent_info.st_dev != info.st_dev) break;
    const OwnedHandle opened(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) break;
    verdict = probe_name(opened.get(), current.filename().string());
  }
  // Where nothing tells, two names that might be one are taken to be one.
  return verdict != Verdict::keeps_apart;
}

Result<NewFile> NewFile::create_exclusive(const fs::path& path, std::uint32_t mode) {
  OwnedHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!file.valid()) return support::fail(os_error(errno));
  return NewFile(std::move(file));
}

Status NewFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return support::fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status NewFile::set_permissions(std::uint32_t mode) {
  if (::fchmod(file_.get(), static_cast<mode_t>(mode)) != 0) return support::fail(os_error(errno));
  return {};
}

Status NewFile::sync() {
  if (::fsync(file_.get()) != 0) return support::fail(os_error(errno));
  return {};
}

Status NewFile::close() {
  return file_.close();
}

Status create_directories(const fs::path& path) {
  std::error_code code;
  fs::create_directories(path, code);
  if (code) return support::fail(os_error(code));
  return {};
}

Status rename_replace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return support::fail(os_error(errno));
  return {};
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Some file systems (and old kernels) cannot rename without replacing.
  if (errno != EINVAL && errno != ENOSYS) return support::fail(os_error(errno));
  TRY(hard_link(from, to));
  return remove_file(from);
}

Status hard_link(const fs::path& target, const fs::path& link) {
  if (::link(target.c_str(), link.c_str()) != 0) return support::fail(os_error(errno));
  return {};
}

Status remove_file(const fs::path& path) {
  if (::remove(path.c_str()) != 0) return support::fail(os_error(errno));
  return {};
}

Result<fs::path> canonical(const fs::path& path) {
  std::error_code code;
  auto result = fs::canonical(path, code);
  if (code) return support::fail(os_error(code));
  return result;
}

Result<fs::path> current_directory() {
  std::error_code code;
  auto result = fs::current_path(code);
  if (code) return support::fail(os_error(code));
  return result;
}

Result<fs::path> executable_path() {
  std::error_code code;
  auto result = fs::read_symlink("/proc/self/exe", code);
  if (code) return support::fail(os_error(code));
  return result;
}

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

}  // namespace mirelo::platform
