#include "lint/rules.hpp"

#include <algorithm>
#include <string>

#include "support/json_read.hpp"
#include "support/text.hpp"

namespace mirelo::lint {

namespace {

// "{%- schema -%}" and "{% schema %}" both name schema: white space, then dashes, then white space.
std::string_view tag_name(std::string_view inner) {
  inner = support::trim_unicode_whitespace(inner);
  while (inner.starts_with('-')) inner.remove_prefix(1);
  while (inner.ends_with('-')) inner.remove_suffix(1);
  return support::trim_unicode_whitespace(inner);
}

// Line feeds before an offset, for offsets asked in ascending order: each call counts only
// from the previous offset on, so a file full of schema blocks is scanned once, not once per block.
class LineFeedCounter {
 public:
  explicit LineFeedCounter(std::string_view text) : text_(text) {}
  std::uint64_t before(std::size_t offset) {
    if (offset > counted_to_) {
      feeds_ +=
          static_cast<std::uint64_t>(std::count(text_.begin() + counted_to_, text_.begin() + offset, '\n'));
      counted_to_ = offset;
    }
    return feeds_;
  }

 private:
  std::string_view text_;
  std::size_t counted_to_ = 0;
  std::uint64_t feeds_ = 0;
};

}  // namespace

Diagnostic error_at(std::string_view path, std::uint64_t line, std::string message) {
  Diagnostic diagnostic;
  diagnostic.path = std::string(path);
  diagnostic.line = line;
  diagnostic.message = std::move(message);
  return diagnostic;
}

std::optional<Diagnostic> check_json_file(std::string_view path, std::string_view bytes) {
  const auto fault = support::check_json(bytes);
  if (!fault) return std::nullopt;
  return error_at(path, fault->line, "Invalid JSON: " + fault->describe());
}

std::vector<Diagnostic> check_section_schema(std::string_view path, std::string_view text) {
  std::vector<Diagnostic> findings;
  LineFeedCounter line_feeds(text);
  std::size_t position = 0;
  std::size_t body_start = 0;
  bool open = false;
  int blocks = 0;
  for (;;) {
    const std::size_t tag_open = text.find("{%", position);
    if (tag_open == std::string_view::npos) break;
    const std::size_t tag_close = text.find("%}", tag_open + 2);
    if (tag_close == std::string_view::npos) break;
    const std::string_view name = tag_name(text.substr(tag_open + 2, tag_close - tag_open - 2));
    if (name == "schema") {
      // A second opening tag inside an open block restarts the body after it.
      body_start = tag_close + 2;
      open = true;
      ++blocks;
    } else if (name == "endschema" && !open) {
      findings.push_back(error_at(path, 1, "endschema without schema"));
    } else if (name == "endschema") {
      const std::string_view body = text.substr(body_start, tag_open - body_start);
      if (const auto fault = support::check_json(body)) {
        findings.push_back(error_at(path, line_feeds.before(body_start) + fault->line,
                                    "Invalid section schema JSON: " + fault->describe()));
      }
      open = false;
    }
    position = tag_close + 2;
  }
  if (open) findings.push_back(error_at(path, 1, "Unclosed schema block"));
  if (blocks >= 2) findings.push_back(error_at(path, 1, "Multiple section schema blocks"));
  return findings;
}

}  // namespace mirelo::lint
