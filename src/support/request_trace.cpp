/*
 * Writes one debug log line per HTTP request, timed on the steady clock from construction.
 * finished() logs status, bytes and milliseconds and marks the trace done. The destructor logs a
 * failure line only when finished() never ran. Both lines show the method and the URL's path only,
 * and build nothing unless debug logging is on.
 */
#include "support/request_trace.hpp"

#include <string>

#include "support/log.hpp"
#include "support/url.hpp"

namespace mirelo::support {

namespace {

// A URL that does not parse appears as a fixed placeholder, never as its raw text.
std::string path_of(const std::string& url) {
  const auto parsed = parse_url(url);
  return parsed ? parsed->pathname() : std::string("(unparsable URL)");
}

}  // namespace

RequestTrace::RequestTrace(const HttpRequest& request)
    : request_(request), started_(std::chrono::steady_clock::now()) {}

RequestTrace::~RequestTrace() {
  if (done_ || !log::debug_enabled()) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  log::debug("http: " + request_.method + " " + path_of(request_.url) + " failed after " +
             std::to_string(elapsed.count()) + " ms");
}

void RequestTrace::finished(const HttpResponse& response, std::uint64_t sent) {
  done_ = true;
  if (!log::debug_enabled()) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  log::debug("http: " + request_.method + " " + path_of(request_.url) + " -> " +
             std::to_string(response.status) + ", sent " + std::to_string(sent) + " bytes, received " +
             std::to_string(response.body_bytes) + " bytes, " + std::to_string(elapsed.count()) + " ms");
}

}  // namespace mirelo::support
