#pragma once
// Guessing what a mistyped command or option name was meant to be.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::cli {

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of
// two neighbouring characters each count one.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The index of the one name in `names` that `typed` most likely meant: the single
// nearest within a distance that grows with the length of `typed`, else the single name
// that `typed` (three characters at least) begins. Nothing when no name or several are.
std::optional<std::size_t> closest_name(std::string_view typed, const std::vector<std::string>& names);

}  // namespace mirelo::cli
