// Glob compiler and matcher. Input: a pattern, a line feed, then a path.
// A compiled pattern must handle any path; diagnostics must have the fixed shape; and a few
// algebraic laws of the pattern language must hold.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "workspace/glob.hpp"

using mirelo::workspace::Glob;

namespace {

bool has_metacharacter(std::string_view pattern) {
  return pattern.find_first_of("*?[]{}") != std::string_view::npos;
}

std::string with_slashes(std::string_view pattern) {
  std::string out(pattern);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

void check_diagnostic(std::string_view pattern, const std::string& message) {
  const std::string prefix = "error parsing glob '" + std::string(pattern) + "': ";
  FUZZ_CHECK(message.starts_with(prefix));
  const std::string_view reason = std::string_view(message).substr(prefix.size());
  FUZZ_CHECK(reason == "invalid use of **; must be one path component" ||
             reason == "unclosed character class; missing ']'" ||
             reason == "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)" ||
             reason == "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)" ||
             (reason.starts_with("invalid range; '") && reason.ends_with("'")));
  FUZZ_CHECK(has_metacharacter(pattern));  // plain text always compiles
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view path =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const auto glob = Glob::compile(pattern);
  if (!glob) {
    check_diagnostic(pattern, glob.error().display());
    return 0;
  }
  const bool matched = glob->matches(path);

  // Text without metacharacters matches exactly itself ("\" being "/").
  if (!has_metacharacter(pattern)) FUZZ_CHECK(matched == (path == with_slashes(pattern)));

  // "**/" in front adds any number of leading components, none included.
  if (const auto anywhere = Glob::compile("**/" + std::string(pattern)); anywhere && matched) {
    FUZZ_CHECK(anywhere->matches(path));
    FUZZ_CHECK(anywhere->matches("x/y/" + std::string(path)));
  }
  // "/**" behind accepts anything below a match.
  if (const auto below = Glob::compile(std::string(pattern) + "/**"); below && matched)
    FUZZ_CHECK(below->matches(std::string(path) + "/z"));
  // A group holding only this alternative (and empty ones) changes nothing, when no "," is at top level.
  if (pattern.find(',') == std::string_view::npos)
    if (const auto grouped = Glob::compile("{," + std::string(pattern) + ",}"))
      FUZZ_CHECK(grouped->matches(path) == matched);
  return 0;
}
