// Strict JSON reader. Input: any bytes.
// Accepted documents must survive a round trip through the writer; refusals must name one
// of the fixed reasons at a position inside the text; refusing repeated members may only
// turn acceptances into refusals.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "support/json_read.hpp"

using mirelo::support::DuplicateMembers;
using mirelo::support::JsonError;
using mirelo::support::JsonReadOptions;
using mirelo::support::read_json;

namespace {

constexpr std::array<std::string_view, 20> kReasons{
    "EOF while parsing a value",
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "expected value",
    "expected ident",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};

// The line exists and the column does not run past its end.
void check_position(std::string_view text, const JsonError& error) {
  FUZZ_CHECK(error.line >= 1);
  std::size_t line_start = 0;
  for (std::uint64_t line = 1; line < error.line; ++line) {
    const std::size_t feed = text.find('\n', line_start);
    FUZZ_CHECK(feed != std::string_view::npos);
    line_start = feed + 1;
  }
  const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
  FUZZ_CHECK(error.column <= line_end - line_start);
  FUZZ_CHECK(error.describe() == error.reason + " at line " + std::to_string(error.line) + " column " +
                                     std::to_string(error.column));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto allowed = read_json(text);
  JsonReadOptions strict;
  strict.duplicates = DuplicateMembers::refuse;
  const auto refused = read_json(text, strict);

  if (!allowed) {
    FUZZ_CHECK(std::find(kReasons.begin(), kReasons.end(), allowed.error().reason) != kReasons.end());
    check_position(text, allowed.error());
    FUZZ_CHECK(!refused);
    return 0;
  }
  if (refused) {
    FUZZ_CHECK(*refused == *allowed);
  } else {
    FUZZ_CHECK(refused.error().reason.starts_with("duplicate field `"));
    check_position(text, refused.error());
  }

  // Strings are valid UTF-8, so the strict writer cannot throw; what it writes reads back equal.
  for (const int indent : {-1, 1}) {
    const auto again = read_json(allowed->dump(indent));
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *allowed);
  }
  return 0;
}
