#include <algorithm>
#include <utility>

#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "platform/win32.hpp"

namespace mirelo::platform {

namespace {

using win32::last_error;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The name of a reparse point that the link refusal reports, like ELOOP on POSIX.
constexpr DWORD kLinkRefused = ERROR_CANT_RESOLVE_FILENAME;
// What Windows itself answers when a directory is opened as a file.
constexpr DWORD kIsDirectory = ERROR_ACCESS_DENIED;

std::chrono::system_clock::time_point time_of(const FILETIME& time) {
  // FILETIME counts 100-nanosecond ticks since 1601-01-01.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  const auto since_1970 = std::chrono::nanoseconds((ticks - kTicksTo1970) * 100);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}

// POSIX-style bits for the one permission Windows files carry: the read-only attribute.
std::uint32_t permissions_of(DWORD attributes) {
  std::uint32_t mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0777 : 0666;
  if (attributes & FILE_ATTRIBUTE_READONLY) mode &= ~std::uint32_t{0222};
  return mode;
}

HANDLE open_for_query(const fs::path& path, FollowLinks follow) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow == FollowLinks::no ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

struct HandleInfo {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
  BY_HANDLE_FILE_INFORMATION basic{};
  DWORD type = FILE_TYPE_UNKNOWN;
};

Result<HandleInfo> query(HANDLE handle) {
  HandleInfo info;
  info.type = ::GetFileType(handle);
  if (info.type != FILE_TYPE_DISK) return info;
  if (!::GetFileInformationByHandle(handle, &info.basic)) return support::fail(last_error());
  info.attributes = info.basic.dwFileAttributes;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if ((info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    info.reparse_tag = tag.ReparseTag;
  return info;
}

FileKind kind_of(const HandleInfo& info) {
  if (info.type != FILE_TYPE_DISK) return FileKind::other;
  return win32::kind_of(info.attributes, info.reparse_tag);
}

// Reads an open handle to its end, or to limit + 1 bytes.
Result<std::string> read_handle(HANDLE handle, std::uint64_t size_hint, std::optional<std::uint64_t> limit) {
  const std::uint64_t cap = limit ? *limit + 1 : UINT64_MAX;
  const std::uint64_t initial = size_hint > 0 ? size_hint + 1 : std::uint64_t{1} << 16;
  std::size_t capacity = static_cast<std::size_t>(std::min(initial, cap));
  std::string bytes;
  std::size_t filled = 0;
  for (;;) {
    bytes.resize(capacity);
    while (filled < capacity) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity - filled, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(handle, bytes.data() + filled, want, &got, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) break;
        return support::fail(last_error());
      }
      if (got == 0) break;
      filled += got;
    }
    if (filled < capacity || capacity == cap) break;
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{capacity} * 2, cap));
  }
  bytes.resize(filled);
  return bytes;
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The change time (content or metadata) comes from the handle when one is given; without
// it, the last write stands in, which is what the file system records for content.
FileStatus status_of(HANDLE handle, const HandleInfo& info) {
  const auto modified = time_of(info.basic.ftLastWriteTime);
  FileStatus status{kind_of(info),
                    size_of(info.basic),
                    modified,
                    permissions_of(info.attributes),
                    info.basic.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.basic.nFileIndexHigh) << 32) | info.basic.nFileIndexLow,
                    modified};
  FILE_BASIC_INFO times{};
  if (handle != INVALID_HANDLE_VALUE && info.type == FILE_TYPE_DISK &&
      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
    FILETIME change{static_cast<DWORD>(times.ChangeTime.LowPart),
                    static_cast<DWORD>(times.ChangeTime.HighPart)};
    status.changed = time_of(change);
  }
  return status;
}

HANDLE open_for_reading(const fs::path& path, DWORD extra_flags) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN | extra_flags, nullptr);
}

// Strips the "\\?\" that the system puts before a final path, keeping UNC shares readable.
std::wstring without_verbatim_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\") && path.size() >= 6 && path[5] == L':') return path.substr(4);
  return path;
}

}  // namespace

namespace win32 {

FileKind kind_of(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag))
    return FileKind::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::other;
  return FileKind::regular;
}

}  // namespace win32

fs::path path_from_utf8(std::string_view text) {
  return fs::path(win32::widen(text));
}

Result<FileStatus> file_status(const fs::path& path, FollowLinks follow) {
  OwnedHandle file(open_for_query(path, follow));
  if (!file.valid()) return support::fail(last_error());
  TRY_ASSIGN(info, query(file.get()));
  return status_of(file.get(), info);
}

bool exists(const fs::path& path) {
  return file_status(path, FollowLinks::yes).has_value();
}

namespace {

Result<std::string> read_any_file(const fs::path& path, std::optional<std::uint64_t> limit) {
  OwnedHandle file(open_for_reading(path, 0));
  if (!file.valid()) return support::fail(last_error());
  TRY_ASSIGN(info, query(file.get()));
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) return support::fail(win32::error_of(kIsDirectory));
  return read_handle(file.get(), info.type == FILE_TYPE_DISK ? size_of(info.basic) : 0, limit);
}

}  // namespace

bool is_name_taken(const support::Error& error) {
  return error.kind() == support::ErrorKind::system &&
         (error.code() == ERROR_FILE_EXISTS || error.code() == ERROR_ALREADY_EXISTS);
}

bool is_not_found(const support::Error& error) {
  // The kind was set where the system call failed; asking the file system again instead
  // would race with whatever removed the file.
  return error.has_kind(support::ErrorKind::not_found);
}

namespace {

// Opens `path` for reading when it is a regular file; the caller owns the handle.
Result<std::pair<HANDLE, FileStatus>> open_regular_handle(const fs::path& path, FollowLinks follow) {
  const DWORD flags = follow == FollowLinks::no ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  OwnedHandle file(open_for_reading(path, flags));
  if (!file.valid()) return support::fail(last_error());
  TRY_ASSIGN(info, query(file.get()));
  const FileKind kind = kind_of(info);
  if (kind == FileKind::symlink) return support::fail(win32::error_of(kLinkRefused));
  if (kind == FileKind::directory) return support::fail(win32::error_of(kIsDirectory));
  if (kind != FileKind::regular) return support::fail("Not a regular file");
  if (follow == FollowLinks::no && (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A placeholder (cloud file, deduplicated data) is read through its filter, so open it normally;
    // the name is checked again so a link swapped in meanwhile is still refused.
    OwnedHandle content(open_for_reading(path, 0));
    if (!content.valid()) return support::fail(last_error());
    OwnedHandle again(open_for_query(path, FollowLinks::no));
    if (!again.valid()) return support::fail(last_error());
    TRY_ASSIGN(now, query(again.get()));
    if (kind_of(now) != FileKind::regular) return support::fail(win32::error_of(kLinkRefused));
    const FileStatus status = status_of(content.get(), info);
    return std::pair<HANDLE, FileStatus>(content.release(), status);
  }
  const FileStatus status = status_of(file.get(), info);
  return std::pair<HANDLE, FileStatus>(file.release(), status);
}

// A file deleted while it is opened or read fails with "access denied" (delete pending) or,
// under Wine, "invalid handle"; when the name is gone by then, it vanished, like a file that
// was never found, so a scan treats it as removed rather than as a failure.
template <typename T>
Result<T> unless_vanished(Result<T> read, const fs::path& path) {
  if (read || read.error().cause() != nullptr || read.error().kind() != support::ErrorKind::system)
    return read;
  const long failure = read.error().code();
  const bool ambiguous =
      failure == ERROR_ACCESS_DENIED || failure == ERROR_INVALID_HANDLE || failure == ERROR_DELETE_PENDING;
  if (!ambiguous || ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return read;
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return support::fail(win32::error_of(code));
  return read;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::optional<std::uint64_t> limit) {
  return unless_vanished(read_any_file(path, limit), path);
}

Result<std::string> read_regular_file(const fs::path& path, std::optional<std::uint64_t> limit,
                                      FollowLinks follow) {
  auto file = ReadableFile::open_regular(path, follow);
  if (!file) return support::fail(file.error());
  return unless_vanished(file->read_rest(limit), path);
}

Result<ReadableFile> ReadableFile::open_regular(const fs::path& path, FollowLinks follow) {
  TRY_ASSIGN(opened, unless_vanished(open_regular_handle(path, follow), path));
  return ReadableFile(OwnedHandle(opened.first), opened.second);
}

Result<FileStatus> ReadableFile::current_status() const {
  TRY_ASSIGN(info, query(file_.get()));
  return status_of(file_.get(), info);
}

Result<std::size_t> ReadableFile::read(std::span<char> buffer) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(file_.get(), buffer.data(), want, &got, nullptr)) return support::fail(last_error());
  return static_cast<std::size_t>(got);
}

Result<std::string> ReadableFile::read_rest(std::optional<std::uint64_t> limit) {
  return read_handle(file_.get(), status_.size, limit);
}

Status ReadableFile::rewind() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) return support::fail(last_error());
  return {};
}

Result<std::vector<DirectoryEntry>> list_directory(const fs::path& path, EntryStatus with) {
  WIN32_FIND_DATAW found{};
  const fs::path pattern = path / L"*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirectoryEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    // A drive's root may hold nothing at all, not even "." and "..".
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return support::fail(last_error());
  }
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    const FileKind kind = win32::kind_of(found.dwFileAttributes, found.dwReserved0);
    std::optional<FileStatus> status;
    if (with == EntryStatus::regular_files && kind == FileKind::regular) {
      // The listing lacks the identity and change time, so the file itself is asked.
      auto read = file_status(path / std::wstring(name), FollowLinks::no);
      if (read) status = *read;
    }
    entries.push_back({win32::narrow(name), kind, status});
  } while (::FindNextFileW(search, &found));
  const DWORD code = ::GetLastError();
  ::FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return support::fail(win32::error_of(code));
  return entries;
}

Result<NewFile> NewFile::create_exclusive(const fs::path& path, std::uint32_t mode) {
  // CREATE_NEW fails on any existing name, a link included, so nothing is followed.
  const DWORD attributes = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return support::fail(last_error());
  return NewFile(OwnedHandle(file));
}

Status NewFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr)) return support::fail(last_error());
    bytes.remove_prefix(written);
  }
  return {};
}

Status NewFile::set_permissions(std::uint32_t mode) {
  // Windows keeps one permission bit per file: read-only when nobody may write.
  HANDLE file = file_.get();
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info))
    return support::fail(last_error());
  DWORD attributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  if (mode & 0222)
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  else
    attributes |= FILE_ATTRIBUTE_READONLY;
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info))
    return support::fail(last_error());
  return {};
}

Status NewFile::sync() {
  if (!::FlushFileBuffers(file_.get())) return support::fail(last_error());
  return {};
}

Status NewFile::close() {
  return file_.close();
}

// Windows' file systems find names whatever their case (a folder can be switched to telling
// case apart, but that is rare enough to ignore here).
bool folds_case(const fs::path&) {
  return true;
}

Status create_directories(const fs::path& path) {
  fs::path current;
  for (const auto& part : path) {
    current /= part;
    // The root ("C:\", "\\server\share\") always exists as far as we are concerned.
    if (current == path.root_path() || current == path.root_name()) continue;
    if (::CreateDirectoryW(current.c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
      return support::fail(win32::error_of(code));
    // Something is there (or the system refuses to say): it must be a directory to go on.
    auto status = file_status(current, FollowLinks::yes);
    if (!status) return support::fail(win32::error_of(code));
    if (status->kind != FileKind::directory) return support::fail(win32::error_of(ERROR_ALREADY_EXISTS));
  }
  return {};
}

Status rename_replace(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return support::fail(last_error());
  return {};
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  // The answer for an existing target is "already exists"; name it as the create calls do.
  const DWORD code = ::GetLastError();
  return support::fail(win32::error_of(code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : code));
}

Status hard_link(const fs::path& target, const fs::path& link) {
  if (!::CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) return support::fail(last_error());
  return {};
}

Status remove_file(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return support::fail(last_error());
  // A directory link is removed as a directory, which removes the link and not its target.
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                               : ::DeleteFileW(path.c_str());
  if (!removed) return support::fail(last_error());
  return {};
}

Result<fs::path> canonical(const fs::path& path) {
  OwnedHandle file(open_for_query(path, FollowLinks::yes));
  if (!file.valid()) return support::fail(last_error());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return support::fail(last_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(without_verbatim_prefix(std::move(buffer)));
    }
    buffer.resize(length);
  }
}

Result<fs::path> current_directory() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return support::fail(last_error());
  std::wstring buffer(needed, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed) return support::fail(last_error());
  buffer.resize(length);
  return fs::path(std::move(buffer));
}

Result<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return support::fail(last_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(without_verbatim_prefix(std::move(buffer)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::uint64_t current_process_id() {
  return ::GetCurrentProcessId();
}

}  // namespace mirelo::platform
