/*
 * Serialisation returns empty strings, and parse_url rejects every input with no URL.
 */
#include "support/url.hpp"
namespace mirelo::support {
std::string Url::href() const { return {}; }
std::string Url::pathname() const { return {}; }
bool Url::is_special() const { return false; }
std::optional<Url> parse_url(std::string_view) { return std::nullopt; }
}
