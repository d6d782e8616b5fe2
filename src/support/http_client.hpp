#pragma once
// A blocking HTTPS client over one libcurl easy handle (so connections are reused),
// with TLS verification always on against the root bundle built into the binary (and any
// roots the caller adds; never the system's).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace mirelo::support {

// Headers sent with every request. No diagnostic shows any header, so the token header needs
// no mark of its own.
struct HttpHeader {
  std::string name;
  std::string value;
};

// PEM roots trusted besides the built-in ones, and where they came from (a verification
// failure names it, so the user sees what was trusted).
struct ExtraRoots {
  std::string pem;
  std::string origin;
};

struct HttpClientOptions {
  std::string user_agent;
  std::vector<HttpHeader> default_headers;
  std::chrono::milliseconds connect_timeout{10'000};
  // The wait limit: sending the request and receiving the whole response head must end
  // within it (a slow drip does not reset it), and the body may then never stall for longer.
  std::optional<std::chrono::milliseconds> wait_timeout;
  // Limit on the whole request, connecting to the end of the body.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Polled while a request runs (about once a second when nothing moves); returning true
  // abandons the request at once.
  std::function<bool()> cancel;
  std::optional<ExtraRoots> extra_roots;
};

// The bytes of a form part produced while the request is sent (a file read as it goes out).
class PartStream {
 public:
  virtual ~PartStream() = default;
  // Exactly this many bytes make up the part.
  virtual std::uint64_t size() const = 0;
  // Fills the start of `buffer` with the next bytes (0 only after size() bytes), or says why the
  // request must be abandoned; send() then fails with that error.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // Starts again from the first byte (libcurl sends a body again on a fresh connection).
  virtual Status rewind() = 0;
};

// Where a response body goes when it is not kept in memory (a download written to disk as
// it arrives). The body limit still applies.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next bytes of a 2xx body, or says why the request must be abandoned; send() then
  // fails with that error.
  virtual Status write(std::string_view bytes) = 0;
};

struct MultipartPart {
  std::string name;
  std::string data;                         // streamed from here while send() runs, not copied
  std::optional<std::string> filename;      // sent as filename="..." when present
  std::optional<std::string> content_type;  // no Content-Type header when absent
  PartStream* stream = nullptr;             // when set, the part's bytes come from here, not `data`
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PATCH, DELETE
  std::string url;
  std::vector<MultipartPart> form;  // multipart/form-data body when non-empty
  // Body bytes kept at most; reading stops after limit + 1 bytes (so the caller sees the overrun).
  std::uint64_t body_limit = UINT64_MAX;
  // When the declared Content-Length exceeds body_limit, stop before reading the body.
  bool refuse_declared_over_limit = false;
  // Do not read the body of a response whose status is outside 200-299.
  bool skip_error_body = true;
  // Limit on receiving the whole body, counted from the end of the response head.
  std::optional<std::chrono::milliseconds> body_timeout;
  // When set, a 2xx body goes here instead of HttpResponse::body.
  BodySink* sink = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> declared_length;  // Content-Length, when sent
  std::string body;                              // at most body_limit + 1 bytes
  bool body_over_limit = false;                  // more than body_limit bytes arrived or were declared
  std::uint64_t body_bytes = 0;                  // body bytes taken, kept in `body` or given to the sink
  std::optional<std::string> retry_after = std::nullopt;  // the Retry-After header, when sent
};

class HttpClient {
 public:
  static Result<HttpClient> create(HttpClientOptions options);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends one request and waits for it. Transport failures carry libcurl's description;
  // the time limits above end a request with "Timeout was reached: ...", a cancellation
  // with "Request abandoned".
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True for a transport failure (ErrorKind::transport) that a new attempt may not meet: a
// refused, reset or broken connection, a response cut off or never sent, a time limit. False
// for a name that does not resolve, a certificate refused, an abandoned request, and every
// error of another kind.
bool is_transient_failure(const Error& error);

// "404 Not Found"; an unknown code gives "599 <unknown status code>".
std::string status_with_reason(long status);

}  // namespace mirelo::support
