#include <cstdio>

#include "api/access.hpp"
#include "support/text.hpp"

namespace mirelo::api {

namespace {

// The line breaks that are also control characters, so refused anyway; named for what they are.
bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\u0085';
}

std::string code_point(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// Why a token cannot be sent, or nothing. The reason never quotes the token.
std::optional<std::string> problem(std::string_view text) {
  if (!support::is_valid_utf8(text)) return "is not UTF-8 text";
  if (text.empty()) return "is empty";
  if (support::trim_unicode_whitespace(text).empty()) return "holds only white space";
  char32_t last = 0;
  for (std::size_t i = 0; i < text.size();) last = support::decode_utf8(text, i);
  // The usual slip: a variable set from a file or a here-document keeps its final line break.
  if (is_line_break(last)) return "ends with a line break";
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = support::decode_utf8(text, i);
    if (is_line_break(c)) return "holds a line break";
    if (support::is_control(c)) return "holds a control character (" + code_point(c) + ")";
  }
  return std::nullopt;
}

}  // namespace

support::Result<Token> Token::parse(std::string_view text, std::string_view source) {
  // A token that is not text cannot be sent as a header value either.
  if (auto reason = problem(text))
    return support::fail("Invalid authorization token", support::Error(std::string(source) + " " + *reason));
  return Token(std::string(text));
}

}  // namespace mirelo::api
