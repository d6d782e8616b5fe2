#pragma once
// The content checks of theme check, on bytes already read: no file-system access here.

#include <optional>
#include <string_view>
#include <vector>

#include "lint/check.hpp"

namespace mirelo::lint {

// A finding of the one severity the checks know.
Diagnostic error_at(std::string_view path, std::uint64_t line, std::string message);

// The diagnostic of a JSON file whose bytes do not form one JSON document, if any.
std::optional<Diagnostic> check_json_file(std::string_view path, std::string_view bytes);

// Findings of the schema blocks of one section template (valid UTF-8 text), in text order,
// with the unclosed and repeated-block findings last.
std::vector<Diagnostic> check_section_schema(std::string_view path, std::string_view text);

}  // namespace mirelo::lint
