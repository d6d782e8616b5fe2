/*
 * Decides which texts are theme paths and which theme files the rules allow. validate_theme_path
 * checks the whole text, then each '/'-separated component, then the platform's reading of the
 * converted path, and only then builds a ThemePath. The list checks take validated paths and
 * compare them with each other.
 */
#include "workspace/theme_path.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.hpp"
#include "support/text.hpp"

namespace mirelo::workspace {

namespace {

constexpr std::string_view kUnsafe = "Unsafe theme path";
constexpr std::string_view kNonportable = "Unsafe or nonportable theme path";

// Tests on the whole text, before it is split into components.
bool whole_text_is_safe(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // The explicit length 5 keeps the NUL byte in the set; a plain literal would end the set before
  // it.
  if (path.find_first_of(std::string_view("\\:\n\r\0", 5)) != std::string_view::npos) return false;
  // Anything that is not text cannot be turned into a local file name faithfully.
  return support::is_valid_utf8(path);
}

bool has_control_character(std::string_view component) {
  // decode_utf8 moves i past one scalar value per call, and the text reaching here has already
  // passed the UTF-8 test in whole_text_is_safe.
  for (std::size_t i = 0; i < component.size();)
    if (support::is_control(support::decode_utf8(component, i))) return true;
  return false;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 open devices on some platforms whatever the extension.
bool is_reserved_device_name(std::string_view stem) {
  const std::string upper = [&] {
    std::string text(stem);
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // Exactly four characters with a digit 1-9 last: "com7" and "LPT1" are reserved, "COM0" and
  // "COM10" are not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

bool component_is_portable(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.back() == ' ' || component.back() == '.') return false;
  if (component.find_first_of("<>\"|?*") != std::string_view::npos) return false;
  if (has_control_character(component)) return false;
  // The stem ends at the first dot, so "nul.tar.gz" is checked as "nul" and refused.
  return !is_reserved_device_name(component.substr(0, component.find('.')));
}

template <class Visit>
void for_each_component(std::string_view path, Visit visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (!visit(path.substr(start, slash - start))) return;
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<ThemePath> validate_theme_path(std::string_view path) {
  if (!whole_text_is_safe(path)) return support::fail(std::string(kUnsafe));
  bool portable = true;
  for_each_component(path,
                     [&](std::string_view component) { return portable = component_is_portable(component); });
  if (!portable) return support::fail(std::string(kNonportable));

  // The platform's own reading of the converted path must consist of plain names only.
  fs::path local = platform::path_from_utf8(path).make_preferred();
  // The converted text is checked again, since the platform's split of it need not match the '/'
  // split above.
  if (local.has_root_path()) return support::fail(std::string(kUnsafe));
  const bool plain = std::all_of(local.begin(), local.end(), [](const fs::path& part) {
    return !part.empty() && part != "." && part != ".." && !part.has_root_path();
  });
  if (!plain) return support::fail(std::string(kUnsafe));
  return ThemePath(std::string(path));
}

std::string_view ThemePath::file_name() const {
  return file_name_of(text_);
}

fs::path ThemePath::local() const {
  return platform::path_from_utf8(text_).make_preferred();
}

support::Error naming_theme_file(const support::Error& error, const ThemePath& path) {
  return support::naming_path(error, path.str());
}

Status check_file_limits(std::string_view path, std::uint64_t size) {
  const std::string_view name = file_name_of(path);
  // Names that are not text are counted by bytes so the check never misreads them as short.
  const std::size_t length = support::is_valid_utf8(name) ? support::count_scalar_values(name) : name.size();
  // Length in characters: "a.css" counts 5 and passes, while "é.js" with a precomposed é counts 4
  // though it has 5 bytes.
  if (length < 3 || length > 64)
    return support::fail("File name must have 3\u201364 characters: " + std::string(path));
  if (size > kMaxThemeFileBytes)
    return support::fail("File exceeds Zedu's 5 MiB limit: " + std::string(path));
  return support::ok();
}

Status check_no_file_directory_clash(const std::vector<ThemePath>& paths) {
  std::unordered_set<std::string_view> files;
  for (const ThemePath& path : paths) files.insert(path.view());
  for (const ThemePath& theme_path : paths) {
    const std::string& path = theme_path.str();
    // Each prefix before a slash is a folder of this path; for "assets/a.css/b.css" those are
    // "assets" and "assets/a.css", and the second fails when it is also a file of the list.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string_view folder = std::string_view(path).substr(0, slash);
      if (files.contains(folder))
        return support::fail("File and directory share a path: " + std::string(folder) + " and " + path);
    }
  }
  return support::ok();
}

std::vector<std::pair<ThemePath, ThemePath>> case_only_differences(const std::vector<ThemePath>& paths) {
  std::unordered_map<std::string, const ThemePath*> first_of_kind;
  std::vector<std::pair<ThemePath, ThemePath>> pairs;
  for (const ThemePath& path : paths) {
    const auto [known, added] = first_of_kind.emplace(support::fold_case(path.view()), &path);
    // An exact repeat of the first path is no pair: "assets/a.css" twice gives nothing, while
    // "assets/a.css" then "assets/A.css" gives that pair in that order.
    if (!added && *known->second != path) pairs.emplace_back(*known->second, path);
  }
  return pairs;
}

bool is_theme_file_path(std::string_view path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  if (std::find(kThemeDirectories.begin(), kThemeDirectories.end(), path.substr(0, slash)) ==
      kThemeDirectories.end())
    return false;
  bool ordinary = true;
  for_each_component(path, [&](std::string_view component) {
    // Returning false stops the walk, so "assets/.cache/x.js" ends as false at ".cache".
    ordinary = !(component.starts_with('.') || component == "node_modules");
    return ordinary;
  });
  return ordinary;
}

}  // namespace mirelo::workspace
