#pragma once
// Requests to the release server: fixed client settings and a size-bounded body read.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/http_client.hpp"

namespace mirelo::update {

// Release base used when MIRELO_UPDATE_URL is not set (a reserved placeholder host;
// users point the variable at their own release server).
inline constexpr const char* kDefaultReleaseBase = "https://releases.halvaro.example/releases";

inline constexpr std::uint64_t kManifestLimit = 65536;
inline constexpr std::chrono::seconds kConnectLimit{2};
inline constexpr std::chrono::seconds kManifestLimitAutomatic{2};
inline constexpr std::chrono::seconds kManifestLimitCommand{15};
inline constexpr std::chrono::seconds kAssetLimit{120};

// Validates a release base URL as an API endpoint; returns its serialised form (as the URL
// parser reads it) without any trailing "/".
support::Result<std::string> trimmed_release_base(std::string_view base);

// Accepts a 2xx response whose body is within `limit` bytes, declared or received.
support::Result<std::string> take_bounded_body(support::HttpResponse response, std::uint64_t limit);

// GET `url` with a fresh client (no redirects, 2 s to connect, `total` overall); the client
// gets the URL's serialised form, "Invalid URL" when it does not parse.
support::Result<std::string> fetch_bounded(const std::string& url, std::uint64_t limit,
                                           std::chrono::milliseconds total);

}  // namespace mirelo::update
