#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include "platform/fs.hpp"

namespace mirelo::platform {

namespace {

support::Error os_error(int code) { return support::Error(std::strerror(code)); }
support::Error os_error(const std::error_code& code) { return support::Error(code.message()); }

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

// Closes a descriptor on every path out of a function.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<FileStatus> file_status(const fs::path& path, FollowLinks follow) {
  struct stat info {};
  const int rc = follow == FollowLinks::yes ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return support::fail(os_error(errno));
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return FileStatus{kind_of(info.st_mode), static_cast<std::uint64_t>(info.st_size), modified,
                    static_cast<std::uint32_t>(info.st_mode & 07777)};
}

bool exists(const fs::path& path) { return file_status(path, FollowLinks::yes).has_value(); }

Result<std::string> read_file(const fs::path& path, std::optional<std::uint64_t> limit) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return support::fail(os_error(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return support::fail(os_error(errno));
  if (S_ISDIR(info.st_mode)) return support::fail(os_error(EISDIR));
  const std::uint64_t cap = limit ? *limit + 1 : UINT64_MAX;
  std::string bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, cap)));
  char buffer[1 << 16];
  while (bytes.size() < cap) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - bytes.size()));
    const ssize_t got = ::read(file.fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return support::fail(os_error(errno));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Result<std::vector<DirectoryEntry>> list_directory(const fs::path& path) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return support::fail(os_error(errno));
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto info = file_status(path / name, FollowLinks::no);
    if (!info) {
      ::closedir(directory);
      return support::fail(info.error());
    }
    entries.push_back({name, info->kind});
    errno = 0;
  }
  const int code = errno;
  ::closedir(directory);
  if (code != 0) return support::fail(os_error(code));
  return entries;
}

Result<NewFile> NewFile::create_exclusive(const fs::path& path, std::uint32_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return support::fail(os_error(errno));
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}
NewFile::~NewFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Status NewFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return support::fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status NewFile::set_permissions(std::uint32_t mode) {
  if (::fchmod(descriptor_, static_cast<mode_t>(mode)) != 0) return support::fail(os_error(errno));
  return {};
}

Status NewFile::sync() {
  if (::fsync(descriptor_) != 0) return support::fail(os_error(errno));
  return {};
}

Status NewFile::close() {
  const int fd = std::exchange(descriptor_, -1);
  if (fd >= 0 && ::close(fd) != 0) return support::fail(os_error(errno));
  return {};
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

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace mirelo::platform
