/*
 * Each function here fails with "not implemented" except find_config_file, which always reports no
 * file, so nothing is read or checked.
 */
#include "config/config.hpp"
namespace mirelo::config {
Result<ResolvedConfig> resolve_config(const Connection&) { return support::fail("not implemented"); }
// The explicit path argument is ignored too, so even a --config path yields no file.
std::optional<fs::path> find_config_file(const std::optional<fs::path>&) { return std::nullopt; }
Result<FileConfig> read_config_file(const fs::path&) { return support::fail("not implemented"); }
Result<std::string> read_token_file(const fs::path&) { return support::fail("not implemented"); }
Status validate_token(std::string_view) { return support::fail("not implemented"); }
Status validate_endpoint_url(std::string_view, EndpointKind) { return support::fail("not implemented"); }
}
