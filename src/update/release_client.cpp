#include "update/release_client.hpp"

#include "config/config.hpp"
#include "platform/signals.hpp"
#include "support/url.hpp"
#include "support/version.hpp"

namespace mirelo::update {

using support::fail;
using support::Result;

Result<std::string> trimmed_release_base(std::string_view base) {
  // From here on the base is the URL as our parser read it, not the raw text: a client that
  // reads "http://127.0.0.1\@host/" another way must not get to pick a different host.
  TRY_ASSIGN(parsed, config::parse_endpoint_url(base, config::EndpointKind::api));
  std::string serialised = parsed.href();
  while (serialised.ends_with('/')) serialised.pop_back();
  return serialised;
}

Result<std::string> take_bounded_body(support::HttpResponse response, std::uint64_t limit) {
  if (response.status < 200 || response.status > 299)
    return fail("Update server returned HTTP " + support::status_with_reason(response.status),
                support::ErrorKind::http_status, response.status);
  const bool declared_over = response.declared_length && *response.declared_length > limit;
  if (declared_over || response.body_over_limit || response.body.size() > limit)
    return fail("Update response exceeds size limit");
  return std::move(response.body);
}

Result<std::string> fetch_bounded(const std::string& url, std::uint64_t limit,
                                  std::chrono::milliseconds total) {
  // Whatever was appended to the base, the client is handed the serialised form.
  const auto parsed = support::parse_url(url);
  if (!parsed) return fail("Invalid URL");
  TRY_ASSIGN(client, support::HttpClient::create({
                         .user_agent = support::user_agent(),
                         .default_headers = {},
                         .connect_timeout = kConnectLimit,
                         .wait_timeout = std::nullopt,
                         .total_timeout = total,
                         .cancel = platform::stop_requested,
                         .extra_roots = std::nullopt,  // ca_file is for the Theme API only
                     }));
  auto sent = client.send({
      .method = "GET",
      .url = parsed->href(),
      .form = {},
      .body_limit = limit,
      .refuse_declared_over_limit = true,
      .skip_error_body = true,
      .body_timeout = std::nullopt,
  });
  // The built-in release server reaches nothing; a failure to reach it is a missing setting.
  if (!sent && url.starts_with(std::string(kDefaultReleaseBase) + "/"))
    return fail(support::append_cause(
        sent.error(), support::Error("no release server is configured; set MIRELO_UPDATE_URL")));
  if (!sent) return fail(std::move(sent).error());
  return take_bounded_body(std::move(*sent), limit);
}

}  // namespace mirelo::update
