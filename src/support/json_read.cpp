/*
 * Parses JSON by recursive descent straight over the bytes into nlohmann::json values, with its
 * own grammar checks and error positions. read_json and check_json each build one Parser and call
 * parse_document; check_json passes Keep::nothing, so every container is walked but left empty.
 * parse_value picks literal, number, string or container parsing from the first byte, and each
 * failure travels back up through TRY_STEP as a JsonError whose line and column come from
 * position_of.
 */
#include "support/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include "support/text.hpp"

namespace mirelo::support {

std::string JsonError::describe() const {
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

using Step = std::expected<void, JsonError>;

// Like TRY, but for the parser's own error type.
#define TRY_STEP(expr)                                                                 \
  do {                                                                                 \
    if (auto step_ = (expr); !step_) return std::unexpected(std::move(step_).error()); \
  } while (false)

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Recursive descent over the bytes. Positions follow one convention throughout:
// error() points at the last byte consumed, peek_error() at the byte that was looked
// at but not consumed, and both clamp to the end of the text.
class Parser {
 public:
  // With Keep::nothing each value is checked and dropped, so memory stays bounded by the nesting.
  enum class Keep { values, nothing };

  // remaining_depth_ starts at the limit and a container needs it above 1 to open, so with the
  // default 128 at most 127 levels nest and the 128th is refused.
  Parser(std::string_view text, JsonReadOptions options, Keep keep = Keep::values)
      : text_(text), options_(options), keep_(keep == Keep::values), remaining_depth_(options.depth_limit) {}

  std::expected<nlohmann::json, JsonError> parse_document() {
    nlohmann::json value;
    TRY_STEP(parse_value(value));
    // Only white space may follow the value; any other byte is reported where it stands.
    if (skip_whitespace()) return peek_error("trailing characters");
    return value;
  }

 private:
  std::string_view text_;
  JsonReadOptions options_;
  // True for Keep::values; false lets containers be checked without storing their children.
  bool keep_;
  std::size_t remaining_depth_;
  std::size_t index_ = 0;

  bool at_end() const { return index_ >= text_.size(); }
  // The next byte, or -1 at the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[index_]); }
  // The next byte, consumed, or -1 at the end.
  int next() { return at_end() ? -1 : static_cast<unsigned char>(text_[index_++]); }

  JsonError error_at(std::size_t index, std::string reason) const {
    // The column is that of the last byte read, which `index` is just past.
    const auto position = position_of(text_, index);
    // position_of gives the 1-based column of `index`, so subtracting one names the byte before
    // it; for "[1,]" the trailing comma error calls this with index 4 and reports column 4, the ].
    return JsonError{std::move(reason), position.line, position.column - 1};
  }
  std::unexpected<JsonError> error(std::string reason) const {
    return std::unexpected(error_at(index_, std::move(reason)));
  }
  std::unexpected<JsonError> peek_error(std::string reason) const {
    // Adding one makes the peeked byte count as the last one read, so the column points at it; the
    // clamp keeps the end of text from going past its last byte.
    return std::unexpected(error_at(std::min(text_.size(), index_ + 1), std::move(reason)));
  }

  // Skips space, tab, LF and CR; returns whether a byte follows.
  bool skip_whitespace() {
    while (!at_end()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
      ++index_;
    }
    return false;
  }

  Step parse_value(nlohmann::json& out) {
    // White space is skipped here, so every value, elements and member values included, may be
    // preceded by it.
    if (!skip_whitespace()) return peek_error("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        // The first letter is consumed here and parse_ident checks the rest: "nul" at the end of
        // text fails with EOF, "nulx" with expected ident at the x.
        ++index_;
        TRY_STEP(parse_ident("ull"));
        out = nullptr;
        return {};
      case 't':
        ++index_;
        TRY_STEP(parse_ident("rue"));
        out = true;
        return {};
      case 'f':
        ++index_;
        TRY_STEP(parse_ident("alse"));
        out = false;
        return {};
      case '-':
        // The minus is consumed here, and parse_number moves shape.start back by one so the lexeme
        // includes it.
        ++index_;
        return parse_number(Sign::negative, out);
      case '"': {
        ++index_;
        std::string text;
        TRY_STEP(parse_string(text));
        out = std::move(text);
        return {};
      }
      case '[':
      case '{':
        return parse_container(out);
      default:
        // A value may begin only with a digit or a minus, so a leading plus or dot gives expected
        // value.
        if (is_digit(peek())) return parse_number(Sign::positive, out);
        return peek_error("expected value");
    }
  }

  Step parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      const int c = next();
      if (c < 0) return error("EOF while parsing a value");
      if (c != static_cast<unsigned char>(expected)) return error("expected ident");
    }
    return {};
  }

  Step parse_container(nlohmann::json& out) {
    // The limit counts arrays and objects together; the refused bracket is not consumed.
    if (remaining_depth_ <= 1) return peek_error("recursion limit exceeded");
    --remaining_depth_;
    // Consumes the bracket that parse_value only peeked at.
    const bool array = next() == '[';
    auto step = array ? parse_array(out) : parse_object(out);
    // Restored whether the branch succeeded or failed, so sibling containers get the same depth
    // budget.
    ++remaining_depth_;
    return step;
  }

  Step parse_array(nlohmann::json& out) {
    out = nlohmann::json::array();
    for (bool first = true;; first = false) {
      // Each pass either closes the list or, after the first element, requires a comma; a comma
      // followed directly by ] is refused, so [1,] fails.
      if (!skip_whitespace()) return peek_error("EOF while parsing a list");
      if (peek() == ']') {
        ++index_;
        return {};
      }
      if (!first) {
        if (peek() != ',') return peek_error("expected `,` or `]`");
        ++index_;
        if (!skip_whitespace()) return peek_error("EOF while parsing a value");
        if (peek() == ']') return peek_error("trailing comma");
      }
      nlohmann::json element;
      TRY_STEP(parse_value(element));
      // With keep_ false the element is parsed into a temporary and dropped, leaving out an empty
      // array.
      if (keep_) out.push_back(std::move(element));
    }
  }

  Step parse_object(nlohmann::json& out) {
    out = nlohmann::json::object();
    for (bool first = true;; first = false) {
      if (!skip_whitespace()) return peek_error("EOF while parsing an object");
      if (peek() == '}') {
        ++index_;
        return {};
      }
      if (!first) {
        if (peek() != ',') return peek_error("expected `,` or `}`");
        ++index_;
        if (!skip_whitespace()) return peek_error("EOF while parsing a value");
        if (peek() == '}') return peek_error("trailing comma");
      }
      // The quote is consumed here and parse_string reads the rest of the key.
      if (peek() != '"') return peek_error("key must be a string");
      ++index_;
      std::string key;
      TRY_STEP(parse_string(key));
      // contains sees only the members already stored; the error points at the key's closing
      // quote.
      if (options_.duplicates == DuplicateMembers::refuse && out.contains(key))
        return error("duplicate field `" + key + "`");
      TRY_STEP(parse_colon());
      nlohmann::json value;
      TRY_STEP(parse_value(value));
      // With duplicates allowed, assignment keeps the later value of a repeated key.
      if (keep_) out[std::move(key)] = std::move(value);
    }
  }

  Step parse_colon() {
    if (!skip_whitespace()) return peek_error("EOF while parsing an object");
    if (peek() != ':') return peek_error("expected `:`");
    ++index_;
    return {};
  }

  // --- strings -------------------------------------------------------------

  // Reads the rest of a string whose opening quote has been consumed.
  Step parse_string(std::string& out) {
    // Copies each run of plain bytes with one append, then handles the byte that stopped the run:
    // a quote ends the string, a backslash starts an escape, and a byte below 0x20 or the end of
    // text is an error.
    for (;;) {
      const std::size_t start = index_;
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++index_;
      }
      out.append(text_.substr(start, index_ - start));
      const int c = next();
      if (c < 0) return error("EOF while parsing a string");
      if (c == '"') break;
      if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
      TRY_STEP(parse_escape(out));
    }
    // Escapes only ever add whole sequences, so checking the result checks the raw bytes.
    if (!is_valid_utf8(out)) return error("invalid unicode code point");
    return {};
  }

  Step parse_escape(std::string& out) {
    const int c = next();
    switch (c) {
      case -1:
        return error("EOF while parsing a string");
      case '"':
      case '\\':
      case '/':
        // A quote, a backslash and a slash each stand for themselves.
        out += static_cast<char>(c);
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'u':
        return parse_unicode_escape(out);
      default:
        return error("invalid escape");
    }
  }

  Step parse_unicode_escape(std::string& out) {
    std::uint32_t first = 0;
    TRY_STEP(parse_hex4(first));
    // A code unit in the trailing range with no leading one before it is refused; values outside
    // both surrogate ranges are appended directly.
    if (first >= 0xDC00 && first <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return {};
    }
    // A leading surrogate must be followed directly by an escaped trailing one.
    for (const char expected : {'\\', 'u'}) {
      const int c = next();
      if (c < 0) return error("EOF while parsing a string");
      if (c != expected) return error("unexpected end of hex escape");
    }
    std::uint32_t second = 0;
    TRY_STEP(parse_hex4(second));
    // The second escape must be in the trailing range.
    if (second < 0xDC00 || second > 0xDFFF) return error("lone leading surrogate in hex escape");
    append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return {};
  }

  Step parse_hex4(std::uint32_t& value) {
    // With fewer than four bytes left the index moves to the end first, so the EOF error points at
    // the end of text.
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return error("EOF while parsing a string");
    }
    for (int i = 0; i < 4; ++i) {
      const int c = next();
      int digit = -1;
      if (is_digit(c)) digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return error("invalid escape");
      // Builds on the caller's zero; four digits give at most 0xFFFF.
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return {};
  }

  // --- numbers -------------------------------------------------------------

  enum class Sign { positive, negative };

  // Shape of the number just scanned, enough to tell overflow from underflow.
  struct NumberShape {
    std::size_t start = 0;  // first byte, the '-' included
    bool fraction_or_exponent = false;
    bool nonzero_digit = false;  // any non-zero digit before the exponent
    // For 123 this is 3, for 0.05 it is -1 and for 1.5e3 it is 1 + 3 = 4, so a positive value
    // means the number is at least 1.
    std::int64_t magnitude = 0;  // decimal exponent of the leading non-zero digit, +1
  };

  // Checks the grammar while filling the shape, then converts the exact lexeme: numbers with no
  // fraction or exponent try the 64-bit integer path, and all others, including integers too large
  // for it, go through from_chars as a double.
  Step parse_number(Sign sign, nlohmann::json& out) {
    NumberShape shape;
    shape.start = sign == Sign::negative ? index_ - 1 : index_;
    TRY_STEP(scan_integer_part(shape));
    if (peek() == '.') TRY_STEP(scan_fraction(shape));
    if (peek() == 'e' || peek() == 'E') {
      bool zero = false;
      TRY_STEP(scan_exponent(shape, zero));
      // An exponent too large to hold that still yields zero becomes a signed zero without any
      // conversion.
      if (zero) {
        out = sign == Sign::negative ? -0.0 : 0.0;
        return {};
      }
    }
    const std::string_view lexeme = text_.substr(shape.start, index_ - shape.start);
    if (!shape.fraction_or_exponent && store_integer(sign, lexeme, out)) return {};
    return store_float(shape, lexeme, out);
  }

  Step scan_integer_part(NumberShape& shape) {
    const int c = next();
    if (c < 0) return error("EOF while parsing a value");
    if (c == '0') {
      // A leading zero stands alone.
      if (is_digit(peek())) return peek_error("invalid number");
      return {};
    }
    // Reached only after a minus, because parse_value passes digits straight to parse_number, so
    // "-x" and "-" alone fail here.
    if (!is_digit(c)) return error("invalid number");
    shape.nonzero_digit = true;
    shape.magnitude = 1;
    while (is_digit(peek())) {
      ++index_;
      ++shape.magnitude;
    }
    return {};
  }

  Step scan_fraction(NumberShape& shape) {
    ++index_;
    shape.fraction_or_exponent = true;
    std::size_t digits = 0;
    // Only zeros before the number's first non-zero digit lower the magnitude; after that digit
    // the rest are just skipped.
    for (; is_digit(peek()); ++index_, ++digits) {
      if (shape.nonzero_digit) continue;
      if (text_[index_] != '0') {
        shape.nonzero_digit = true;
      } else {
        --shape.magnitude;
      }
    }
    // A dot needs at least one digit after it, so "1." fails.
    if (digits == 0) return peek_error(at_end() ? "EOF while parsing a value" : "invalid number");
    return {};
  }

  // Sets `zero` when the exponent is too large to hold but the value is zero anyway
  // (a zero significand, or a huge negative exponent).
  Step scan_exponent(NumberShape& shape, bool& zero) {
    ++index_;
    shape.fraction_or_exponent = true;
    bool negative = false;
    // The sign is optional; negative is set only by a minus.
    if (peek() == '+' || peek() == '-') negative = next() == '-';
    const int c = next();
    if (c < 0) return error("EOF while parsing a value");
    if (!is_digit(c)) return error("invalid number");
    std::int64_t exponent = c - '0';
    while (is_digit(peek())) {
      const int digit = next() - '0';
      exponent = exponent * 10 + digit;
      // Past the int32 range a positive exponent on a non-zero significand fails, as in
      // 1e9999999999; otherwise (0e9999999999, 1e-9999999999) the value is zero and the remaining
      // digits are skipped.
      if (exponent > std::numeric_limits<std::int32_t>::max()) {
        if (shape.nonzero_digit && !negative) return error("number out of range");
        while (is_digit(peek())) ++index_;
        zero = true;
        return {};
      }
    }
    // store_float uses the magnitude to tell overflow from underflow.
    shape.magnitude += negative ? -exponent : exponent;
    return {};
  }

  // Stores a whole number that fits in 64 bits; false sends it to the float path.
  static bool store_integer(Sign sign, std::string_view lexeme, nlohmann::json& out) {
    // from_chars into an unsigned type takes no minus sign, so it is stripped here and applied
    // below.
    const std::string_view digits = sign == Sign::negative ? lexeme.substr(1) : lexeme;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value too large for 64 bits, such as 18446744073709551616, fails here and goes to the
    // float path.
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if (sign == Sign::positive) {
      out = value;
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (value == 0 || value > kMinMagnitude) return false;  // -0 stays a float, as does < i64 min
    // A magnitude of 2^63 is exactly the int64 minimum, which cannot be formed by negating a
    // positive int64, so it is set directly.
    out =
        value == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
    return true;
  }

  Step store_float(const NumberShape& shape, std::string_view lexeme, nlohmann::json& out) const {
    double value = 0;
    const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
    // result_out_of_range covers both directions: a positive magnitude means overflow and fails,
    // as for 1e400; otherwise it is underflow, as for 1e-400, and becomes a zero keeping the
    // lexeme's sign.
    if (ec == std::errc::result_out_of_range) {
      if (shape.magnitude > 0) return error("number out of range");
      value = lexeme.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != lexeme.data() + lexeme.size()) {
      return error("invalid number");
    }
    out = value;
    return {};
  }

#undef TRY_STEP
};

}  // namespace

std::expected<nlohmann::json, JsonError> read_json(std::string_view text, JsonReadOptions options) {
  return Parser(text, options).parse_document();
}

// Duplicates are always allowed and Keep::nothing leaves every container empty, so only grammar,
// depth and string errors can be reported.
std::optional<JsonError> check_json(std::string_view text, std::size_t depth_limit) {
  auto checked =
      Parser(text, {.duplicates = DuplicateMembers::allow, .depth_limit = depth_limit}, Parser::Keep::nothing)
          .parse_document();
  if (checked) return std::nullopt;
  return std::move(checked).error();
}

}  // namespace mirelo::support
