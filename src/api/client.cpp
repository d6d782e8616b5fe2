/*
 * Builds the Theme API client and the helpers its transfers share. build_api_client checks the
 * token, sets up the HTTP client with its headers and timeouts, trims the base URL and keeps the
 * retry state. endpoint_url adds an endpoint name, and optionally a theme path, to that base as
 * escaped segments. send_request passes a request through the client's connection, and
 * check_status turns the status it gets back into success or the message users see.
 */
#include <chrono>
#include <string>

#include "api/client_impl.hpp"
#include "support/text.hpp"
#include "support/version.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::api {

namespace {

using support::fail;

// Escapes bytes below 0x21 (controls and space), bytes of 0x7F and above (DEL and every byte of a
// multi-byte UTF-8 character) and the listed reserved characters; every other byte passes as is.
bool needs_encoding(unsigned char byte) {
  constexpr std::string_view kReserved = "\"#%/<>?\\`{}";
  return byte < 0x21 || byte >= 0x7F || kReserved.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so "é" (C3 A9 in UTF-8) becomes "%C3%A9" and "a b" becomes "a%20b".
  for (const unsigned char byte : text) {
    if (!needs_encoding(byte)) {
      out += static_cast<char>(byte);
      continue;
    }
    out += '%';
    support::append_hex_byte(out, byte, support::HexCase::upper);
  }
  return out;
}

ApiClient::ApiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

Result<ApiClient> build_api_client(const ApiAccess& access, ApiClientOptions options) {
  // Checked before the HTTP client is made, so a missing token sends nothing.
  if (!access.token) return fail("Missing token. Set THEME_AUTHORIZATION or use --token-file");
  support::HttpClientOptions http_options;
  http_options.user_agent = support::user_agent();
  http_options.default_headers = {{"Theme-Authorization", access.token->text()},
                                  {"Accept", "application/json"}};
  http_options.connect_timeout = options.limits.connect;
  http_options.wait_timeout = options.limits.wait;
  // Copied here before options.cancel is moved into the retry state below; reversing the two would
  // leave the HTTP client without it.
  http_options.cancel = options.cancel;
  http_options.extra_roots = access.extra_roots;
  TRY_ASSIGN(http, support::HttpClient::create(std::move(http_options)));
  support::Url base = access.base;
  // Endpoint names become the path's next segments, so a trailing "/" must not leave an empty one.
  while (!base.opaque_path && !base.path.empty() && base.path.back().empty()) base.path.pop_back();
  RetryState retry{.retries = options.retries, .cancel = std::move(options.cancel)};
  // Without a shared gate the fresh one that RetryState makes by default is kept, so this client
  // pauses alone.
  if (options.gate) retry.gate = std::move(options.gate);
  return ApiClient(std::make_unique<ApiClient::Impl>(
      ApiClient::Impl{std::move(http), std::move(base), options.limits, access.endpoint, std::move(retry)}));
}

namespace {

// The base URL with the endpoint's name as its last path segment.
Result<support::Url> endpoint_base(const ApiClient& client, std::string_view endpoint) {
  support::Url url = client.impl().base;
  // An opaque path has no segment list to add the endpoint to.
  if (url.opaque_path) return fail("Invalid API base URL");
  url.path.push_back(encode_path_segment(endpoint));
  return url;
}

}  // namespace

Result<std::string> endpoint_url(const ApiClient& client, std::string_view endpoint) {
  TRY_ASSIGN(url, endpoint_base(client, endpoint));
  return url.href();
}

Result<std::string> endpoint_url(const ApiClient& client, std::string_view endpoint,
                                 const workspace::ThemePath& theme_path) {
  TRY_ASSIGN(url, endpoint_base(client, endpoint));
  std::string_view rest = theme_path.view();
  // Each component between slashes becomes its own escaped segment, so "assets/a b.css" under
  // "files" adds "files", "assets" and "a%20b.css".
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    url.path.push_back(encode_path_segment(rest.substr(0, slash)));
    rest.remove_prefix(slash + 1);
  }
  url.path.push_back(encode_path_segment(rest));
  return url.href();
}

// Every failure carries ErrorKind::http_status and the status code, so callers can tell an HTTP
// refusal from a transport error.
Status check_status(long status) {
  if (status >= 200 && status <= 299) return support::ok();
  const auto failed = [status](std::string message) {
    return fail(std::move(message), support::ErrorKind::http_status, status);
  };
  if (status == 401 || status == 403)
    return failed("HTTP " + support::status_with_reason(status) + ": theme token rejected or expired");
  if (status == 404) return failed("HTTP 404: theme file or endpoint not found");
  if (status == 422) return failed("HTTP 422: file validation failed (name 3–64 characters; content ≤5 MiB)");
  return failed("Theme API returned HTTP " + support::status_with_reason(status));
}

Result<support::HttpResponse> send_request(ApiClient& client, const support::HttpRequest& request) {
  // Only a transport failure can get the extra cause; any response that arrives is returned
  // unchanged, whatever its status.
  auto response = client.impl().http.send(request);
  // The built-in endpoint reaches nothing; a failure to reach it is really a missing setting.
  if (!response && client.impl().endpoint == Endpoint::placeholder)
    return fail(support::append_cause(
        response.error(), support::Error("no Theme API endpoint is configured; set THEME_API_BASE_URL, "
                                         "--api-url or api_url in the configuration file")));
  return response;
}

}  // namespace mirelo::api
