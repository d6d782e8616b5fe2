#include "support/output.hpp"

#include <cstdio>

namespace mirelo::support {

namespace {

bool write_line(std::string line) {
  line += '\n';
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
}

}  // namespace

// nlohmann's serializer already escapes exactly as required: short escapes for
// \b \t \n \f \r, lower-case \u00XX for other controls, "/" and DEL left alone.
std::string to_compact_json(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty_json(const JsonValue& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status emit_result(bool json, const JsonValue& value, std::string_view text) {
  // The stream's error flag remembers a progress line that never arrived.
  const bool earlier_failed = std::ferror(stdout) != 0;
  if (!write_line(json ? to_compact_json(value) : std::string(text)) || earlier_failed)
    return fail("Cannot write to standard output");
  return {};
}

void emit_progress(std::string_view text) {
  (void)write_line(std::string(text));
}

}  // namespace mirelo::support
