/*
 * Walks JSON text that has already been read successfully, using offsets alone and building no
 * values. skip_space, skip_string and skip_value step over white space, strings and whole values,
 * and members and elements build on them to list where each object member or array element begins.
 * Only key comparison goes through read_json, so a key written with escapes still matches its
 * plain spelling. Offsets are turned into line and column by position_of.
 */
#include "support/json_locator.hpp"

#include <string>

#include "support/json_read.hpp"

namespace mirelo::support {

namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::size_t JsonLocator::skip_space(std::size_t at) const {
  while (at < text_.size() && is_json_space(text_[at])) ++at;
  return at;
}

std::size_t JsonLocator::skip_string(std::size_t at) const {
  // Steps over the opening quote, then moves two bytes past each backslash, so an escaped quote
  // never ends the string; the result is one past the closing quote.
  ++at;
  while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
  return at + 1;
}

std::size_t JsonLocator::skip_value(std::size_t at) const {
  if (at >= text_.size()) return text_.size();
  const char first = text_[at];
  if (first == '"') return skip_string(at);
  // Numbers, true, false and null end at the first space, comma or closing bracket.
  if (first != '{' && first != '[') {
    while (at < text_.size() && !is_json_space(text_[at]) && text_[at] != ',' && text_[at] != ']' &&
           text_[at] != '}')
      ++at;
    return at;
  }
  // Brackets balance in well-formed text once strings are stepped over.
  std::size_t depth = 0;
  while (at < text_.size()) {
    const char c = text_[at];
    if (c == '"') {
      at = skip_string(at);
      continue;
    }
    ++at;
    if (c == '{' || c == '[') ++depth;
    // Depth counts only brackets outside strings, and at is already one past the bracket that
    // closes the value; for [1,[2]] depth goes 1, 2, 1, 0 and stops after the last ].
    if ((c == '}' || c == ']') && --depth == 0) break;
  }
  return at;
}

std::vector<JsonLocator::Member> JsonLocator::members(std::size_t start, std::string_view key) const {
  std::vector<Member> found;
  // start is the opening brace, so the scan begins just after it; for {} the loop ends at once,
  // because } is not a quote.
  std::size_t at = skip_space(start + 1);
  while (at < text_.size() && text_[at] == '"') {
    const std::size_t key_end = skip_string(at);
    // Keys may be written with escapes; the reader's own decoding keeps both sides equal.
    const auto decoded = read_json(text_.substr(at, key_end - at));
    // Skips the space before the colon, the colon itself and the space after it, landing on the
    // value's first byte.
    const std::size_t value_start = skip_space(skip_space(key_end) + 1);
    // Every match is kept, so a key repeated in the text gives several entries; key_end - 1 is the
    // closing quote.
    if (decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key)
      found.push_back({key_end - 1, value_start});
    at = skip_space(skip_value(value_start));
    if (at < text_.size() && text_[at] == ',') at = skip_space(at + 1);
  }
  return found;
}

std::vector<std::size_t> JsonLocator::elements(std::size_t start) const {
  std::vector<std::size_t> found;
  std::size_t at = skip_space(start + 1);
  // On [] the closing bracket comes first and no offset is recorded.
  while (at < text_.size() && text_[at] != ']') {
    found.push_back(at);
    at = skip_space(skip_value(at));
    if (at < text_.size() && text_[at] == ',') at = skip_space(at + 1);
  }
  return found;
}

TextPosition JsonLocator::position(std::size_t offset) const {
  return position_of(text_, offset);
}

}  // namespace mirelo::support
