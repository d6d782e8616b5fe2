/*
 * Converts between the program's UTF-8 text and Windows UTF-16, and turns Win32 error codes into
 * the program's errors. Each conversion calls the system twice: first with no buffer to learn the
 * length, then to fill a string of that size. error_of looks up the system's message, in English
 * first and otherwise in the user's language, and trims it to one line; last_error passes it
 * GetLastError().
 */
#include <climits>

#include "platform/win32.hpp"

namespace mirelo::platform::win32 {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // The system calls take the length as an int, so longer input yields an empty string, as empty
  // input does.
  if (text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // Without MB_ERR_INVALID_CHARS the system substitutes U+FFFD for invalid input.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  // A failed sizing call returns 0, which leaves this string, and the result, empty.
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), needed, nullptr, nullptr);
  return bytes;
}

support::Error error_of(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length == 0) {
    // Systems without the English table still have the user's language.
    const DWORD local = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (local != 0) text.assign(buffer, local);
  } else {
    text.assign(buffer, length);
  }
  // Both lookups can fail and leave the buffer null; any buffer the system allocated must be
  // released with LocalFree.
  if (buffer != nullptr) ::LocalFree(buffer);
  // The table's texts end in a period and a line break; an error chain wants neither.
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  // Only these two codes count as not_found, so callers can tell a missing file from other system
  // failures.
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  const auto kind = missing ? support::ErrorKind::not_found : support::ErrorKind::system;
  // A code with no message in either table still gets text, such as "Unknown error 1234".
  if (text.empty()) return support::Error("Unknown error " + std::to_string(code), kind, code);
  return support::Error(narrow(text), kind, code);
}

support::Error last_error() {
  return error_of(::GetLastError());
}

}  // namespace mirelo::platform::win32
