#pragma once
// The one way results reach standard output: text, or one compact JSON line.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace mirelo::support {

// Objects keep their keys in ascending byte order (std::map), as every result needs.
using JsonValue = nlohmann::json;

// Writes `value` as one compact JSON line when `json`, else `text` and a line feed.
// Flushes standard output so each result or event arrives as a whole line. Fails with
// "Cannot write to standard output" when this write, or any earlier one, failed.
Status emit_result(bool json, const JsonValue& value, std::string_view text);

// Writes one progress line (`text` and a line feed) and flushes it. A failed write does not
// stop the command's work: the stream keeps its error, so the final emit_result reports it.
void emit_progress(std::string_view text);

// One-line JSON: no white space, byte-ordered keys, the program's escaping rules.
std::string to_compact_json(const JsonValue& value);

// Two-space indented JSON, no final line feed.
std::string to_pretty_json(const JsonValue& value);

}  // namespace mirelo::support
