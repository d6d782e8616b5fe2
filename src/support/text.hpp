#pragma once
// Small text helpers shared by every module. They know nothing about themes, URLs or
// configuration: a helper that does belongs to its module, one that does not belongs here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::support {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

// True for every code point with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// `text` without leading and trailing Unicode White_Space. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// True for the C0 controls, DEL and the C1 controls.
bool is_control(char32_t code_point);

// Decodes the code point starting at `text[index]`; advances `index`. Text must be valid UTF-8.
char32_t decode_utf8(std::string_view text, std::size_t& index);

// Appends the UTF-8 encoding of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

// `bytes` with every ill-formed UTF-8 sequence replaced by one U+FFFD per maximal
// subpart, as the WHATWG decoder does (so "\xE0\xA0" at the end gives one U+FFFD).
std::string utf8_lossy(std::string_view bytes);

// `text` fit for one line on a terminal: ill-formed UTF-8 as U+FFFD (see utf8_lossy) and every
// control character (C0, DEL, C1) as "\xNN", so no file name can break the line or send the
// terminal an escape sequence.
std::string one_line(std::string_view text);

// A key for valid UTF-8 `text` under which two names that a file system ignoring case or
// normalization may store as one are equal: compatibility decomposition, upper case and then full
// case folding ("ß", "SS" and "ss"; "ﬀ" and "ff"; the Kelvin sign and "k"; "é" in either
// spelling), with default-ignorable characters dropped. It folds more than any one file system
// does (so "ı" meets "i"), so a pair it finds may still fit apart; one it does not find never collides.
std::string fold_case(std::string_view text);

// ASCII letters lower-cased, everything else unchanged.
std::string ascii_lowercase(std::string_view text);

// Parses decimal digits only into an unsigned 64-bit value; none on any other text or overflow.
std::optional<unsigned long long> parse_u64(std::string_view digits);

// Every piece of `text` between `separator`s, empty ones included ("a..b" gives three).
std::vector<std::string_view> split(std::string_view text, char separator);

// True for 0-9, a-f and A-F.
bool is_hex_digit(char c);
// The value of a hexadecimal digit; `c` must be one.
unsigned hex_digit_value(char c);

enum class HexCase { lower, upper };
// Appends the two hexadecimal digits of `byte`.
void append_hex_byte(std::string& out, unsigned char byte, HexCase letters);
// Every byte of `bytes` as two hexadecimal digits.
std::string hex_encode(std::string_view bytes, HexCase letters);

struct TextPosition {
  std::uint64_t line;    // 1 for the first line
  std::uint64_t column;  // 1 for the first byte of a line
};
// Line and column of the byte at `offset` (or of the end, when `offset` is past it).
TextPosition position_of(std::string_view text, std::size_t offset);

}  // namespace mirelo::support
