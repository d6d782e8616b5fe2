/*
 * Byte-level helpers for UTF-8, hexadecimal digits and plain text. A strict decoder
 * (sequence_length, used by is_valid_utf8 and decode_utf8) judges a sequence by its lead byte and
 * expects checked input. utf8_sequence_length and utf8_lossy instead replace each maximal
 * ill-formed subpart with one U+FFFD. one_line chains the two: utf8_lossy first makes the text
 * well-formed, then decode_utf8 walks it and append_utf8 writes back each code point that is not a
 * control. Hex output for one_line and hex_encode goes through append_hex_byte.
 */
#include "support/text.hpp"

#include <algorithm>
#include <array>

namespace mirelo::support {

namespace {

// Classifies by the lead byte alone: 0 for a continuation byte or one from 0xF8 up, while 0xC0 and
// 0xC1 still give 2, so overlongs must be caught by the caller.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = sequence_length(lead);
    if (length == 0 || i + length > bytes.size()) return false;
    if (length == 1) {
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
    // Each length has a smallest value it may encode, so C0 80, a two-byte zero, fails as
    // overlong.
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

char32_t decode_utf8(std::string_view text, std::size_t& index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  std::size_t length = sequence_length(lead);
  // A bad lead byte or a sequence cut off by the end comes back as one byte, so index always
  // advances; continuation bytes go unchecked.
  if (length == 0 || index + length > text.size()) length = 1;
  if (length == 1) {
    ++index;
    return lead;
  }
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[index + k]) & 0x3F);
  index += length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Counts the bytes that are not continuation bytes, which equals the scalar count only for valid
// text: C3 A9 ("é") counts 1.
std::size_t count_scalar_values(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_unicode_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_whitespace(decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte of the last code point, never below
    // begin.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_unicode_whitespace(decode_utf8(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

namespace {

// Length of the well-formed sequence that starts `bytes`, or the length of its maximal
// ill-formed prefix (the bytes one U+FFFD replaces) as a negative number, at least 1.
int utf8_sequence_length(std::string_view bytes) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  int length = 0;
  // C0, C1 and leads above F4 could only begin overlongs or values past U+10FFFF, so they fail at
  // once as a one-byte subpart.
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  else
    return -1;
  // The second byte's range excludes overlongs, surrogates and values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  // For "\xE0\xA0" at the end the loop accepts 2 of 3 bytes and returns -2; for "\xE0\x80" it
  // stops at once, since 0x80 is below E0's bound 0xA0, and returns -1.
  int valid = 1;
  for (; valid < length && static_cast<std::size_t>(valid) < bytes.size(); ++valid) {
    const unsigned char next = byte(static_cast<std::size_t>(valid));
    const bool in_range = valid == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!in_range) break;
  }
  return valid == length ? length : -valid;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const int length = utf8_sequence_length(bytes);
    if (length > 0)
      text.append(bytes.substr(0, static_cast<std::size_t>(length)));
    else
      text += "\uFFFD";
    // Always drops at least one byte, so the loop ends.
    bytes.remove_prefix(static_cast<std::size_t>(length > 0 ? length : -length));
  }
  return text;
}

std::string one_line(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string line;
  line.reserve(valid.size());
  for (std::size_t index = 0; index < valid.size();) {
    const char32_t code_point = decode_utf8(valid, index);
    if (!is_control(code_point)) {
      append_utf8(line, code_point);
      continue;
    }
    line += "\\x";
    // Controls are at most 0x9F, so the cast keeps the value: U+0085 becomes "\x85", a tab "\x09".
    append_hex_byte(line, static_cast<unsigned char>(code_point), HexCase::upper);
  }
  return line;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<unsigned long long> parse_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Rejects a digit that would pass 2^64 - 1: after 1844674407370955161 a 5 still fits and a 6
    // does not.
    if (value > (~0ULL - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    // There is always at least one piece, an empty text giving one empty view; the views point
    // into text, which must outlive them.
    const std::size_t found = text.find(separator, start);
    parts.push_back(
        text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start));
    if (found == std::string_view::npos) return parts;
    start = found + 1;
  }
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  // Any other character is read as if it were A-F, giving a meaningless value.
  return static_cast<unsigned>(c - 'A' + 10);
}

void append_hex_byte(std::string& out, unsigned char byte, HexCase letters) {
  const char* digits = letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

std::string hex_encode(std::string_view bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char byte : bytes) append_hex_byte(out, static_cast<unsigned char>(byte), letters);
  return out;
}

TextPosition position_of(std::string_view text, std::size_t offset) {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  const std::size_t end = offset < text.size() ? offset : text.size();
  for (std::size_t index = 0; index < end; ++index) {
    if (text[index] == '\n') {
      ++line;
      line_start = index + 1;
    }
  }
  return {line, offset - line_start + 1};
}

}  // namespace mirelo::support
