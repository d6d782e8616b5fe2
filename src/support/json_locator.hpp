#pragma once
// Finds where values lie in JSON text that has already been read successfully, so that
// faults found later (a missing or mistyped member) can name a line and column.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text.hpp"

namespace mirelo::support {

class JsonLocator {
 public:
  // `text` must be one well-formed JSON value (as accepted by read_json).
  explicit JsonLocator(std::string_view text) : text_(text) {}

  struct Member {
    std::size_t key_end;      // offset of the key's closing quote
    std::size_t value_start;  // offset of the value's first character
  };

  // Offset of the first character of the top-level value.
  std::size_t root() const { return skip_space(0); }
  // Offset of the last character of the value starting at `start`.
  std::size_t value_end(std::size_t start) const { return skip_value(start) - 1; }
  // Every member named `key` (after unescaping) of the object starting at `start`, in order.
  std::vector<Member> members(std::size_t start, std::string_view key) const;
  // Start offsets of the elements of the array starting at `start`.
  std::vector<std::size_t> elements(std::size_t start) const;
  // 1-based line and byte column of `offset`.
  TextPosition position(std::size_t offset) const;

 private:
  std::size_t skip_space(std::size_t at) const;
  // Offset just past the string whose opening quote is at `at`.
  std::size_t skip_string(std::size_t at) const;
  // Offset just past the value starting at `at`.
  std::size_t skip_value(std::size_t at) const;

  std::string_view text_;
};

}  // namespace mirelo::support
