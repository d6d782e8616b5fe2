#pragma once
// A URL parser following the WHATWG URL Standard (absolute URLs, no base).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::support {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::optional<std::string> host;      // serialised: lower-case domain, dotted IPv4, "[v6]"
  std::optional<std::uint16_t> port;    // absent when default for the scheme
  bool opaque_path = false;             // true for "mailto:x" style URLs
  std::vector<std::string> path;        // segments, percent-encoded (opaque: one element)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // Full serialisation (href).
  std::string href() const;
  // "/a/b" form of the path (or the opaque path).
  std::string pathname() const;
};

// Parses `input` as an absolute URL; none when the standard says failure.
std::optional<Url> parse_url(std::string_view input);

}  // namespace mirelo::support
