#pragma once
// Strict JSON reader: exact grammar, a nesting limit, optional refusal of repeated
// object members, and errors described as "{reason} at line {l} column {c}".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelo::support {

struct JsonError {
  std::string reason;        // e.g. "trailing comma", "EOF while parsing a value"
  std::uint64_t line = 1;    // 1-based
  std::uint64_t column = 0;  // 1-based; 0 when nothing was read on the line
  // "{reason} at line {line} column {column}"
  std::string describe() const;
};

enum class DuplicateMembers { allow, refuse };

struct JsonReadOptions {
  // With `refuse`, a repeated member is the error "duplicate field `{name}`".
  DuplicateMembers duplicates = DuplicateMembers::allow;
  // Arrays and objects nested this deep or deeper give "recursion limit exceeded".
  std::size_t depth_limit = 128;
};

// Reads exactly one JSON value, white space (space, tab, LF, CR) allowed around it.
// Non-negative integers become unsigned numbers, negative ones signed, others floats.
std::expected<nlohmann::json, JsonError> read_json(std::string_view text, JsonReadOptions options = {});

// The error read_json would give with repeated members allowed, if any, without keeping the
// value: memory stays bounded by the nesting, however large the text.
std::optional<JsonError> check_json(std::string_view text, std::size_t depth_limit = 128);

}  // namespace mirelo::support
