// Theme path validation: any input either fails with one of its two messages, or yields
// a relative path that stays below whatever root it is joined to.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "support/text.hpp"
#include "workspace/theme_path.hpp"

namespace fs = std::filesystem;
using namespace mirelo;

namespace {

void check_valid_path(std::string_view path, const fs::path& local) {
  FUZZ_CHECK(local.is_relative() && !local.has_root_path());
  FUZZ_CHECK(local.generic_string() == path);  // the conversion keeps every byte
  FUZZ_CHECK(support::is_valid_utf8(path));
  FUZZ_CHECK(path.find_first_of(std::string_view("\\:\0\n\r", 5)) == std::string_view::npos);
  for (const fs::path& part : local) {
    const std::string name = part.string();
    FUZZ_CHECK(!name.empty() && name != "." && name != "..");
    FUZZ_CHECK(name.back() != ' ' && name.back() != '.');
  }
  const fs::path root = "/theme/root";
  const fs::path joined = (root / local).lexically_normal();
  FUZZ_CHECK(joined.lexically_relative(root).generic_string() == path);
  // Valid paths stay valid when checked again.
  const auto again = workspace::validate_theme_path(local.generic_string());
  FUZZ_CHECK(again && again->local() == local);
}

void check_limits(std::string_view path, std::uint64_t size) {
  const auto limits = workspace::check_file_limits(path, size);
  const std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (limits) {
    FUZZ_CHECK(size <= workspace::kMaxThemeFileBytes);
    if (support::is_valid_utf8(name)) {
      const std::size_t length = support::count_scalar_values(name);
      FUZZ_CHECK(length >= 3 && length <= 64);
    }
    return;
  }
  const std::string& message = limits.error().message();
  FUZZ_CHECK(message.ends_with(path));
  FUZZ_CHECK(
      message.starts_with("File name must have 3\u201364 characters: ") ||
      (message.starts_with("File exceeds Zedu's 5 MiB limit: ") && size > workspace::kMaxThemeFileBytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto result = workspace::validate_theme_path(path);
  if (result) {
    check_valid_path(path, result->local());
  } else {
    const std::string& message = result.error().display();
    FUZZ_CHECK(message == "Unsafe theme path" || message == "Unsafe or nonportable theme path");
  }

  // The size is derived from the input so both sides of the limit are reached.
  check_limits(path, static_cast<std::uint64_t>(size) * 40'000);

  if (workspace::is_theme_file_path(path)) {
    const std::string_view first = path.substr(0, path.find('/'));
    FUZZ_CHECK(first.size() < path.size());
    FUZZ_CHECK(std::find(workspace::kThemeDirectories.begin(), workspace::kThemeDirectories.end(), first) !=
               workspace::kThemeDirectories.end());
    FUZZ_CHECK(path.find("/.") == std::string_view::npos);  // no hidden component
  }
  return 0;
}
