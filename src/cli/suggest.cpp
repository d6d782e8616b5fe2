/*
 * Suggests a name for a mistyped one in two passes: edit_distance scores every candidate, and
 * closest_name keeps a single nearest one within a tolerance that grows with the typed length,
 * else falls back to the single longer name that the typed text begins.
 */
#include "cli/suggest.hpp"

#include <algorithm>
#include <limits>

namespace mirelo::cli {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows suffice: a swap looks two rows back.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // A swap of two neighbouring characters costs one from row i-2, so "ab" against "ba" gives 1
      // instead of two substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    // After both swaps previous holds the finished row, which is why the result is read from it;
    // with an empty a the loop never runs and it is still the first row, giving b.size().
    std::swap(previous, current);
  }
  return previous[b.size()];
}

namespace {

// The length without the dashes that lead an option name.
std::size_t letters_of(std::string_view typed) {
  // For an empty or all-dash string find_first_not_of gives npos, clamped to the size, so the
  // count is 0; "--frce" gives 6 - 2 = 4.
  return typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
}

// Short words are near many names, so they may differ less.
std::size_t tolerance(std::string_view typed) {
  const std::size_t letters = letters_of(typed);
  if (letters < 3) return 0;
  if (letters <= 4) return 1;
  if (letters <= 8) return 2;
  return 3;
}

}  // namespace

std::optional<std::size_t> closest_name(std::string_view typed, const std::vector<std::string>& names) {
  std::optional<std::size_t> best;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  bool tied = false;
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::size_t distance = edit_distance(typed, names[index]);
    if (distance < best_distance) {
      best = index;
      best_distance = distance;
      tied = false;
    } else if (distance == best_distance) {
      tied = true;
    }
  }
  if (best && !tied && best_distance <= tolerance(typed)) return best;

  if (letters_of(typed) < 3) return std::nullopt;
  std::optional<std::size_t> extended;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index].size() <= typed.size() || !names[index].starts_with(typed)) continue;
    // A second name that the typed text begins makes the guess ambiguous, so nothing is suggested.
    if (extended) return std::nullopt;
    extended = index;
  }
  return extended;
}

}  // namespace mirelo::cli
