#pragma once
// Small UTF-8 text helpers shared by every module.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::support {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

// True for every code point with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// `text` without leading and trailing Unicode White_Space. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` without leading and trailing ASCII space, tab, CR, LF, FF, VT.
std::string_view trim_ascii_whitespace(std::string_view text);

// Decodes the code point starting at `text[index]`; advances `index`. Text must be valid UTF-8.
char32_t decode_utf8(std::string_view text, std::size_t& index);

// Appends the UTF-8 encoding of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

// ASCII letters lower-cased, everything else unchanged.
std::string ascii_lowercase(std::string_view text);

// Parses decimal digits only into an unsigned 64-bit value; none on any other text or overflow.
std::optional<unsigned long long> parse_u64(std::string_view digits);

}  // namespace mirelo::support
