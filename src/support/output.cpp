#include "support/output.hpp"

#include <cstdio>

namespace mirelo::support {

namespace {

Status write_line(std::string line) {
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    return fail("Cannot write to standard output");
  return {};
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
  return write_line(json ? to_compact_json(value) : std::string(text));
}

}  // namespace mirelo::support
