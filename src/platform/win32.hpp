#pragma once
// Helpers shared by the *_win32.cpp files; only they include this header.
// The program's text is UTF-8 and Windows speaks UTF-16, so every string crosses here.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "support/error.hpp"

namespace mirelo::platform::win32 {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD instead of failing.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD instead of failing.
std::string narrow(std::wstring_view text);

// The system's message for a Win32 error code, as one line without the final period.
support::Error error_of(std::uint32_t code);
// The message for GetLastError().
support::Error last_error();

// What an entry is, from its attributes and reparse tag. Symbolic links, junctions and
// every other name-surrogate reparse point count as links, whatever they point at; other
// reparse points (placeholders of cloud files, deduplicated files) are what they hold.
FileKind kind_of(std::uint32_t attributes, std::uint32_t reparse_tag);

// Kernel handles fit in 32 bits on 64-bit Windows (the system guarantees it so that 32-bit
// and 64-bit processes can share them), so the platform records keep them in their `int`
// fields: truncating is safe, and sign extension gives the handle back.
inline int handle_to_int(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}
inline HANDLE handle_from_int(int value) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

// One argument quoted so that the C runtime's parser of the child gives it back unchanged.
std::wstring quote_argument(std::wstring_view argument);
// The command line of a program and its arguments.
std::wstring command_line(const std::vector<std::wstring>& words);

}  // namespace mirelo::platform::win32
