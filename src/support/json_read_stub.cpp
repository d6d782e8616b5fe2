#include "support/json_read.hpp"
namespace mirelo::support {
std::string JsonError::describe() const { return reason + " at line " + std::to_string(line) + " column " + std::to_string(column); }
std::expected<nlohmann::json, JsonError> read_json(std::string_view, JsonReadOptions) { return std::unexpected(JsonError{"not implemented", 1, 0}); }
}
