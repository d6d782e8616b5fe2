/*
 * Defines HttpClient with an empty Impl, so moving and destruction are the defaults, while create
 * and send always fail with "not implemented"; status_with_reason returns only the number, with no
 * reason phrase.
 */
#include "support/http_client.hpp"
namespace mirelo::support {
struct HttpClient::Impl {};
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;
Result<HttpClient> HttpClient::create(HttpClientOptions) { return fail("not implemented"); }
Result<HttpResponse> HttpClient::send(const HttpRequest&) { return fail("not implemented"); }
std::string status_with_reason(long status) { return std::to_string(status); }
}
