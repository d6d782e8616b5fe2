// The key under which names that a file system may take for one name compare equal.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"

namespace mirelo::support {

namespace {

struct Mapping {
  char32_t from;
  std::uint16_t start;  // in kPool
  std::uint8_t length;
};

struct CombiningRange {
  char32_t first;
  char32_t last;
  std::uint8_t combining_class;
};

#include "support/name_fold_data.inc"

// The mapping of `c` in a table sorted by code point, or nothing.
const Mapping* find_mapping(std::span<const Mapping> table, char32_t c) {
  const auto found =
      std::lower_bound(table.begin(), table.end(), c,
                       [](const Mapping& mapping, char32_t value) { return mapping.from < value; });
  return found != table.end() && found->from == c ? &*found : nullptr;
}

void append_mapped(std::u32string& out, std::span<const Mapping> table, char32_t c) {
  if (const Mapping* mapping = find_mapping(table, c))
    out.append(std::begin(kPool) + mapping->start, std::begin(kPool) + mapping->start + mapping->length);
  else
    out.push_back(c);
}

// Hangul syllables decompose by rule rather than by table.
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulCount = 11172;

void append_decomposed(std::u32string& out, char32_t c) {
  if (c >= kHangulFirst && c < kHangulFirst + kHangulCount) {
    const char32_t index = c - kHangulFirst;
    out.push_back(0x1100 + index / (21 * 28));
    out.push_back(0x1161 + index % (21 * 28) / 28);
    if (index % 28 != 0) out.push_back(0x11A7 + index % 28);
    return;
  }
  append_mapped(out, kDecompositions, c);
}

std::uint8_t combining_class(char32_t c) {
  const auto found =
      std::lower_bound(std::begin(kCombiningClasses), std::end(kCombiningClasses), c,
                       [](const CombiningRange& range, char32_t value) { return range.last < value; });
  return found != std::end(kCombiningClasses) && found->first <= c ? found->combining_class : 0;
}

// Marks between two starters in order of their combining class (stable), so that equivalent
// spellings of one accented letter give the same sequence.
void order_marks(std::u32string& text) {
  for (std::size_t start = 0; start < text.size();) {
    if (combining_class(text[start]) == 0) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < text.size() && combining_class(text[end]) != 0) ++end;
    std::stable_sort(text.begin() + static_cast<std::ptrdiff_t>(start),
                     text.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    start = end;
  }
}

}  // namespace

std::string fold_case(std::string_view text) {
  // Decomposed and ordered first, so that the fold sees one spelling of each equivalent text.
  std::u32string decomposed;
  for (std::size_t index = 0; index < text.size();) append_decomposed(decomposed, decode_utf8(text, index));
  order_marks(decomposed);
  std::u32string folded;
  for (const char32_t c : decomposed) append_mapped(folded, kFolds, c);
  // A fold can turn a mark into a letter (the Greek iota subscript), which moves the order.
  order_marks(folded);
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : folded) append_utf8(out, c);
  return out;
}

}  // namespace mirelo::support
