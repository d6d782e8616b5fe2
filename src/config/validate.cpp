// Checks on the URLs the program contacts or prints, and reading the token file.
// They never change the values they check.

#include <string>

#include "config/config.hpp"
#include "platform/fs.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace mirelo::config {

namespace {

constexpr const char* kEndpointRule =
    "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)";

bool is_loopback_host(const std::optional<std::string>& host) {
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

bool follows_endpoint_rules(const support::Url& url, EndpointKind kind) {
  const bool api = kind == EndpointKind::api;
  const bool scheme_ok = url.scheme == "https" || (api && url.scheme == "http" && is_loopback_host(url.host));
  if (!scheme_ok || !url.host) return false;
  if (!url.username.empty() || !url.password.empty()) return false;
  // A bare "?" or "#" counts: the API URL is extended with paths, and a stray mark would
  // end up in the middle of every request URL.
  return !(api && (url.query || url.fragment));
}

}  // namespace

Result<std::string> read_token_file(const fs::path& path) {
  const std::string context = "Cannot read token file " + path.string();
  auto bytes = platform::read_small_file(path);
  if (!bytes) return support::fail(context, std::move(bytes).error());
  if (!support::is_valid_utf8(*bytes))
    return support::fail(context, support::Error("stream did not contain valid UTF-8"));
  // Notepad's "UTF-8" starts the file with a byte-order mark, which is not white space.
  std::string_view text = *bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return std::string(support::trim_unicode_whitespace(text));
}

Result<std::string> read_ca_file(const fs::path& path) {
  const std::string context = "Cannot read CA file " + path.string();
  auto bytes = platform::read_small_file(path);
  if (!bytes) return support::fail(context, std::move(bytes).error());
  // Anything else would be dropped by the TLS library without a word, and the user would be
  // left with a verification failure.
  if (bytes->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return support::fail(context, support::Error("it holds no PEM certificate"));
  return std::move(*bytes);
}

Result<support::Url> parse_endpoint_url(std::string_view url, EndpointKind kind) {
  auto parsed = support::parse_url(url);
  if (!parsed) return support::fail("Invalid URL");
  if (!follows_endpoint_rules(*parsed, kind)) return support::fail(kEndpointRule);
  return std::move(*parsed);
}

Status validate_endpoint_url(std::string_view url, EndpointKind kind) {
  TRY(parse_endpoint_url(url, kind));
  return support::ok();
}

}  // namespace mirelo::config
