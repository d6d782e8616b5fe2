// URL parser: any input either fails or parses to a URL whose serialisation is stable,
// and the endpoint check never crashes on what the parser accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.hpp"
#include "fuzz_check.hpp"
#include "support/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = mirelo::support::parse_url(input);
  (void)mirelo::config::validate_endpoint_url(input, mirelo::config::EndpointKind::api);
  if (!url) return 0;
  const std::string href = url->href();
  // A serialised URL parses again to itself.
  const auto again = mirelo::support::parse_url(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  return 0;
}
