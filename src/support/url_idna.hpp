#pragma once
// Host name conversion to ASCII for the URL parser (UTS #46, non-transitional).

#include <optional>
#include <string>
#include <string_view>

namespace mirelo::support {

// ASCII form of a domain (valid UTF-8): lower-cased as it is when ASCII, else mapped and
// Punycode-encoded label by label. None when the name is not a valid IDNA domain.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace mirelo::support
