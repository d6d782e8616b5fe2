#pragma once
// What a theme path is, which paths are theme files, and the platform's file limits.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace mirelo::workspace {

namespace fs = std::filesystem;
using support::Result;
using support::Status;

// The nine top-level theme directories, in scan order.
inline constexpr std::array<std::string_view, 9> kThemeDirectories{
    "assets", "config", "layout", "locales", "sections", "snippets", "templates", "lists", "blocks"};

inline constexpr std::uint64_t kMaxThemeFileBytes = 5'242'880;

class ThemePath;

// The text as a theme path, or "Unsafe theme path" / "Unsafe or nonportable theme path". The
// one way to make a ThemePath, so a function that takes one need not check it again.
Result<ThemePath> validate_theme_path(std::string_view path);

// A theme path that has passed validate_theme_path: relative, "/"-separated, portable, and
// made of plain names on this platform as well.
class ThemePath {
 public:
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  // The last component ("logo.png" of "assets/img/logo.png").
  std::string_view file_name() const;
  // The same components as a relative path of this platform, to be joined to a root.
  fs::path local() const;

  // Ordered by the bytes of the text, as the remote tree and the scan list paths.
  friend bool operator==(const ThemePath&, const ThemePath&) = default;
  friend auto operator<=>(const ThemePath&, const ThemePath&) = default;
  friend bool operator==(const ThemePath& path, std::string_view text) { return path.text_ == text; }

 private:
  friend Result<ThemePath> validate_theme_path(std::string_view path);
  explicit ThemePath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// `error` (the system's text) followed by the theme file it is about.
support::Error naming_theme_file(const support::Error& error, const ThemePath& path);
// File name 3-64 scalar values, size <= 5 MiB; messages name the whole path.
Status check_file_limits(std::string_view path, std::uint64_t size);
// True when the path lies in a theme directory and has no hidden or node_modules component.
bool is_theme_file_path(std::string_view path);
// Fails with "File and directory share a path: {file} and {file}/..." when one path of the list
// is a folder of another (assets/a.css beside assets/a.css/b.css): no disk can hold both.
Status check_no_file_directory_clash(const std::vector<ThemePath>& paths);

// Pairs of paths of the list that differ only in case or Unicode form (assets/A.css and
// assets/a.css, SS.css and ß.css, é in either spelling), compared by support::fold_case, which
// a file system that folds names may not hold apart: each later path with the first of its
// kind, in the list's order.
std::vector<std::pair<ThemePath, ThemePath>> case_only_differences(const std::vector<ThemePath>& paths);

}  // namespace mirelo::workspace

template <>
struct std::hash<mirelo::workspace::ThemePath> {
  std::size_t operator()(const mirelo::workspace::ThemePath& path) const noexcept {
    return std::hash<std::string>{}(path.str());
  }
};
