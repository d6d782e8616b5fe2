#pragma once
// Inside of the Theme API client, shared by its implementation files and its tests.

#include "api/api.hpp"
#include "api/retry.hpp"
#include "support/http_client.hpp"
#include "support/url.hpp"

namespace mirelo::api {

struct ApiClient::Impl {
  support::HttpClient http;
  support::Url base;  // no empty segment at the end of its path
  ApiLimits limits;
  Endpoint endpoint = Endpoint::configured;
  RetryState retry;
};

// One URL path segment: UTF-8, with controls, space, DEL, non-ASCII bytes and "#%/<>?\`{} as %XX.
std::string encode_path_segment(std::string_view text);

// Success for 200-299, otherwise the message users see for that status.
Status check_status(long status);

// Sends one request through the client's connection; transport errors pass unchanged.
Result<support::HttpResponse> send_request(ApiClient& client, const support::HttpRequest& request);

}  // namespace mirelo::api
