#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "support/request_trace.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace mirelo::support {

// Generated at configure time from the Mozilla root bundle.
extern const unsigned char kCaBundle[];
extern const std::size_t kCaBundleSize;

namespace {

// Never reserve more than this up front from a declared length: a liar cannot make us
// allocate gigabytes, and the largest body we accept (a 64 MiB download) still fits at once.
constexpr std::uint64_t kMaxReserve = 64ull * 1024 * 1024 + 1;

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using MimeForm = std::unique_ptr<curl_mime, CurlDeleter>;

using Clock = std::chrono::steady_clock;

// State of one request while libcurl runs its callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  const HttpClientOptions* options = nullptr;
  HttpResponse response;
  bool head_done = false;
  bool keep_body = true;
  bool reserved = false;
  bool stopped_on_purpose = false;    // a callback ended the transfer; not a failure
  bool out_of_memory = false;         // the body could not be stored
  std::optional<Error> abandoned;     // why the progress callback ended the transfer
  std::optional<Error> sink_failure;  // why the body sink refused bytes
  Clock::time_point started = Clock::now();
  Clock::time_point head_received;
  Clock::time_point last_activity = started;
  curl_off_t bytes_moved = 0;
};

bool uses_schannel() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::strncmp(info->ssl_version, "Schannel", 8) == 0;
}

// A loopback address never leaves this machine, so no proxy may carry its requests: plain HTTP
// (with the token in it) is allowed only because it stays here.
bool is_loopback_url(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed || !parsed->host) return false;
  const std::string& host = *parsed->host;
  return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") || host == "[::1]";
}

std::uint64_t saturating_add_one(std::uint64_t value) {
  return value == UINT64_MAX ? value : value + 1;
}

void finish_head(Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) transfer.response.declared_length = static_cast<std::uint64_t>(length);
  transfer.head_done = true;
  transfer.head_received = Clock::now();
  transfer.last_activity = transfer.head_received;
  const bool success = status >= 200 && status <= 299;
  transfer.keep_body = success || !transfer.request->skip_error_body;
}

// Retry-After says when a 429 or 503 may be tried again; the retry policy reads it.
void keep_retry_after(Transfer& transfer, std::string_view line) {
  constexpr std::string_view kName = "retry-after:";
  if (line.size() < kName.size() || ascii_lowercase(line.substr(0, kName.size())) != kName) return;
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  transfer.response.retry_after = std::string(value);
}

// Called once per header line; an empty line ends a header block (1xx blocks are skipped).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") {
    keep_retry_after(transfer, line);
    return length;
  }
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  finish_head(transfer);
  const auto& declared = transfer.response.declared_length;
  if (transfer.keep_body && transfer.request->refuse_declared_over_limit && declared &&
      *declared > transfer.request->body_limit) {
    transfer.response.body_over_limit = true;
    transfer.stopped_on_purpose = true;
    return 0;
  }
  return length;
}

void reserve_body(Transfer& transfer) {
  transfer.reserved = true;
  const auto& declared = transfer.response.declared_length;
  if (!declared) return;
  const std::uint64_t cap = std::min(saturating_add_one(transfer.request->body_limit), kMaxReserve);
  transfer.response.body.reserve(static_cast<std::size_t>(std::min(*declared, cap)));
}

// A streamed body: nothing past the limit reaches the sink.
std::size_t to_sink(Transfer& transfer, std::string_view bytes) {
  auto& response = transfer.response;
  if (response.body_bytes + bytes.size() > transfer.request->body_limit) {
    response.body_over_limit = true;
    transfer.stopped_on_purpose = true;
    return 0;
  }
  try {
    if (auto written = transfer.request->sink->write(bytes); !written) {
      transfer.sink_failure = std::move(written).error();
      return 0;
    }
  } catch (const std::bad_alloc&) {
    transfer.out_of_memory = true;
    return 0;
  }
  response.body_bytes += bytes.size();
  return bytes.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.head_done) finish_head(transfer);
  if (!transfer.keep_body) {
    transfer.stopped_on_purpose = true;
    return 0;
  }
  if (transfer.request->sink != nullptr) return to_sink(transfer, std::string_view(data, length));
  auto& body = transfer.response.body;
  const std::uint64_t keep_at_most = saturating_add_one(transfer.request->body_limit);
  const std::uint64_t room = keep_at_most - std::min<std::uint64_t>(keep_at_most, body.size());
  // No exception may cross libcurl's frames: running out of memory stops the transfer here.
  try {
    if (!transfer.reserved) reserve_body(transfer);
    body.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(room, length)));
  } catch (const std::bad_alloc&) {
    transfer.out_of_memory = true;
    return 0;
  }
  transfer.response.body_bytes = body.size();
  if (body.size() > transfer.request->body_limit) {
    transfer.response.body_over_limit = true;
    transfer.stopped_on_purpose = true;
    return 0;
  }
  return length;
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " ms";
  const auto seconds = limit.count() / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

Error timeout(std::string what, std::chrono::milliseconds limit) {
  // Our own limits end the transfer, but to a caller it is libcurl's timeout like any other.
  return Error("Timeout was reached", ErrorKind::transport, CURLE_OPERATION_TIMEDOUT,
               Error(std::move(what) + " " + duration_text(limit)));
}

// The time limits that libcurl's own options cannot express: a whole wait (not each read)
// for the response head, and the whole body. A slow drip resets neither.
std::optional<Error> overdue(const Transfer& transfer, Clock::time_point now) {
  const auto& wait = transfer.options->wait_timeout;
  if (!transfer.head_done)
    return wait && now - transfer.started > *wait ? std::optional(timeout("no response within", *wait))
                                                  : std::nullopt;
  if (wait && now - transfer.last_activity > *wait) return timeout("no data for", *wait);
  const auto& body = transfer.request->body_timeout;
  if (body && now - transfer.head_received > *body)
    return timeout("response body not complete within", *body);
  return std::nullopt;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (received + sent != transfer.bytes_moved) {
    transfer.bytes_moved = received + sent;
    transfer.last_activity = now;
  }
  if (transfer.options->cancel && transfer.options->cancel()) transfer.abandoned = Error("Request abandoned");
  if (!transfer.abandoned) transfer.abandoned = overdue(transfer, now);
  return transfer.abandoned ? 1 : 0;
}

// Feeds one form part straight from the caller's buffer or stream, so nothing is copied again.
struct PartSource {
  std::string_view data;
  PartStream* stream = nullptr;
  std::size_t offset = 0;
  std::optional<Error>* failure = nullptr;  // why a stream abandoned the request
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& source = *static_cast<PartSource*>(user);
  if (source.stream != nullptr) {
    auto got = source.stream->read(std::span<char>(buffer, size * count));
    if (got) return *got;
    *source.failure = std::move(got).error();
    return CURL_READFUNC_ABORT;
  }
  const std::size_t length = std::min(size * count, source.data.size() - source.offset);
  std::memcpy(buffer, source.data.data() + source.offset, length);
  source.offset += length;
  return length;
}

int seek_part(void* user, curl_off_t offset, int origin) {
  auto& source = *static_cast<PartSource*>(user);
  if (source.stream != nullptr) {
    // A stream only starts over; libcurl never asks for more when it resends a body.
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    if (auto rewound = source.stream->rewind(); !rewound) {
      *source.failure = std::move(rewound).error();
      return CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_OK;
  }
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > source.data.size())
    return CURL_SEEKFUNC_CANTSEEK;
  source.offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::string header_line(const HttpHeader& header) {
  // "Name;" is libcurl's way to send a header with an empty value.
  if (header.value.empty()) return header.name + ";";
  return header.name + ": " + header.value;
}

Error transport_error(CURLcode code, const char* detail) {
  // libcurl's text for this code also names SSH keys, which this build cannot use.
  std::string summary =
      code == CURLE_PEER_FAILED_VERIFICATION ? "SSL peer certificate was not OK" : curl_easy_strerror(code);
  if (detail[0] == '\0' || summary == detail) return Error(std::move(summary), ErrorKind::transport, code);
  return Error(std::move(summary), ErrorKind::transport, code, Error(detail));
}

}  // namespace

struct HttpClient::Impl {
  EasyHandle easy;
  HeaderList headers;
  HttpClientOptions options;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  Status configure(const HttpClientOptions& settings);
  Result<MimeForm> build_form(const HttpRequest& request, std::vector<PartSource>& sources,
                              std::optional<Error>& failure);
  Status set_method(const HttpRequest& request, curl_mime* form);
  Status trust_roots_for(std::string_view url);
  Status choose_proxy_for(std::string_view url);
  Error verification_failure(Error error) const;

  bool roots_set = false;
  std::string roots_with_extra;  // the built-in bundle followed by the extra roots, when given
};

// The embedded roots are handed to libcurl for any URL but plain HTTP. libcurl copies its TLS
// settings, the whole bundle included, for every request, which a plain HTTP request need not pay.
Status HttpClient::Impl::trust_roots_for(std::string_view url) {
  const bool plain = ascii_lowercase(url.substr(0, 5)) == "http:";
  if (roots_set == !plain) return ok();
  curl_blob roots{};
  roots.data = const_cast<unsigned char*>(kCaBundle);
  roots.len = kCaBundleSize;
  if (!roots_with_extra.empty()) {
    roots.data = roots_with_extra.data();
    roots.len = roots_with_extra.size();
  }
  roots.flags = CURL_BLOB_COPY;
  const CURLcode code = curl_easy_setopt(easy.get(), CURLOPT_CAINFO_BLOB, plain ? nullptr : &roots);
  if (code != CURLE_OK) return fail(transport_error(code, ""));
  roots_set = !plain;
  return ok();
}

// Without an option of its own, libcurl takes the proxy from the environment (http_proxy,
// https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY, no_proxy or NO_PROXY); an empty proxy name
// turns that off for one request. The handle is reused, so each request chooses again.
Status HttpClient::Impl::choose_proxy_for(std::string_view url) {
  const char* proxy = is_loopback_url(url) ? "" : nullptr;
  const CURLcode code = curl_easy_setopt(easy.get(), CURLOPT_PROXY, proxy);
  if (code != CURLE_OK) return fail(transport_error(code, ""));
  return ok();
}

// Users behind a TLS-inspecting proxy expect the system's store or SSL_CERT_FILE to count; say
// what was trusted instead.
Error HttpClient::Impl::verification_failure(Error error) const {
  const std::string trusted =
      options.extra_roots
          ? "only the built-in root certificates and those of " + options.extra_roots->origin + " are trusted"
          : std::string("only the built-in root certificates are trusted");
  return append_cause(
      std::move(error),
      Error(trusted + "; SSL_CERT_FILE, SSL_CERT_DIR and the system's certificate store are not read"));
}

Status HttpClient::Impl::configure(const HttpClientOptions& settings) {
  CURL* handle = easy.get();
  for (const auto& header : settings.default_headers) {
    curl_slist* extended = curl_slist_append(headers.get(), header_line(header).c_str());
    if (extended == nullptr) return fail("Out of memory");
    (void)headers.release();
    headers.reset(extended);
  }
  // An empty "Expect:" stops libcurl from waiting for "100 Continue" before large uploads.
  curl_slist* extended = curl_slist_append(headers.get(), "Expect:");
  if (extended == nullptr) return fail("Out of memory");
  (void)headers.release();
  headers.reset(extended);

  CURLcode code = CURLE_OK;
  const auto set = [&](auto option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_USERAGENT, settings.user_agent.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  if (settings.total_timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout->count()));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  if (uses_schannel()) {
    // Windows' TLS has no CA path (setting one, even to NULL, fails every request), and it
    // checks revocation, whose data private or offline chains often cannot reach.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  } else {
    set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  if (code != CURLE_OK) return fail(transport_error(code, ""));
  return ok();
}

Result<MimeForm> HttpClient::Impl::build_form(const HttpRequest& request, std::vector<PartSource>& sources,
                                              std::optional<Error>& failure) {
  MimeForm form(curl_mime_init(easy.get()));
  if (!form) return fail("Out of memory");
  sources.reserve(request.form.size());
  for (const auto& part : request.form) {
    PartSource& source = sources.emplace_back(PartSource{part.data, part.stream, 0, &failure});
    const std::uint64_t size = part.stream != nullptr ? part.stream->size() : part.data.size();
    curl_mimepart* mime_part = curl_mime_addpart(form.get());
    CURLcode code = mime_part == nullptr ? CURLE_OUT_OF_MEMORY : CURLE_OK;
    if (code == CURLE_OK) code = curl_mime_name(mime_part, part.name.c_str());
    if (code == CURLE_OK)
      code = curl_mime_data_cb(mime_part, static_cast<curl_off_t>(size), &read_part, &seek_part, nullptr,
                               &source);
    if (code == CURLE_OK && part.filename) code = curl_mime_filename(mime_part, part.filename->c_str());
    if (code == CURLE_OK && part.content_type) code = curl_mime_type(mime_part, part.content_type->c_str());
    if (code != CURLE_OK) return fail(transport_error(code, ""));
  }
  return form;
}

Status HttpClient::Impl::set_method(const HttpRequest& request, curl_mime* form) {
  CURL* handle = easy.get();
  // The handle is reused, so every request sets its method from scratch.
  CURLcode code = curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  if (code == CURLE_OK && form != nullptr) code = curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
  const bool custom = request.method != "GET" && !(request.method == "POST" && form != nullptr);
  if (code == CURLE_OK)
    code = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, custom ? request.method.c_str() : nullptr);
  if (code != CURLE_OK) return fail(transport_error(code, ""));
  return ok();
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->easy.reset(curl_easy_init());
  if (!impl->easy) return fail("Cannot start the HTTPS client");
  TRY(impl->configure(options));
  if (options.extra_roots) {
    impl->roots_with_extra.reserve(kCaBundleSize + 1 + options.extra_roots->pem.size());
    impl->roots_with_extra.assign(reinterpret_cast<const char*>(kCaBundle), kCaBundleSize);
    impl->roots_with_extra += '\n';
    impl->roots_with_extra += options.extra_roots->pem;
  }
  impl->options = std::move(options);
  return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  RequestTrace trace(request);
  Impl& impl = *impl_;
  CURL* handle = impl.easy.get();
  std::vector<PartSource> sources;
  std::optional<Error> stream_failure;
  MimeForm form;
  if (!request.form.empty()) {
    TRY_ASSIGN(built, impl.build_form(request, sources, stream_failure));
    form = std::move(built);
  }
  TRY(impl.set_method(request, form.get()));
  TRY(impl.trust_roots_for(request.url));
  TRY(impl.choose_proxy_for(request.url));
  Transfer transfer;
  transfer.easy = handle;
  transfer.request = &request;
  transfer.options = &impl.options;
  impl.error_buffer[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  const CURLcode code = curl_easy_perform(handle);
  // The form dies with this call; the handle must not keep pointing at it.
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
  // Raised again on this side of libcurl, so it ends the command like any other lack of memory.
  if (transfer.out_of_memory) throw std::bad_alloc();
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.abandoned) return fail(std::move(*transfer.abandoned));
  if (stream_failure) return fail(std::move(*stream_failure));
  if (transfer.sink_failure) return fail(std::move(*transfer.sink_failure));
  // libcurl buffers one header line at a time, up to 100 KB, and reports a longer one as
  // running out of memory; while the head is still arriving that is what it means.
  if (code == CURLE_OUT_OF_MEMORY && !transfer.head_done)
    return fail("Response header too large", Error("a header line exceeds 100 KB"));
  if (code == CURLE_PEER_FAILED_VERIFICATION)
    return fail(impl.verification_failure(transport_error(code, impl.error_buffer.data())));
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_on_purpose))
    return fail(transport_error(code, impl.error_buffer.data()));
  if (!transfer.head_done) finish_head(transfer);
  // What libcurl sent, not the sizes of the parts in memory: a streamed part has none there.
  curl_off_t sent = 0;
  if (curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) sent = 0;
  trace.finished(transfer.response, static_cast<std::uint64_t>(sent));
  return std::move(transfer.response);
}

namespace {

struct Reason {
  long status;
  std::string_view phrase;
};

constexpr std::array<Reason, 62> kReasons{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

bool is_transient_failure(const Error& error) {
  static constexpr CURLcode kTransient[] = {
      CURLE_COULDNT_CONNECT, CURLE_SEND_ERROR,         CURLE_RECV_ERROR, CURLE_PARTIAL_FILE,
      CURLE_GOT_NOTHING,     CURLE_OPERATION_TIMEDOUT, CURLE_HTTP2,      CURLE_HTTP2_STREAM};
  const auto code = error.code_of(ErrorKind::transport);
  return code && std::find(std::begin(kTransient), std::end(kTransient), static_cast<CURLcode>(*code)) !=
                     std::end(kTransient);
}

std::string status_with_reason(long status) {
  const auto found = std::find_if(kReasons.begin(), kReasons.end(),
                                  [&](const Reason& reason) { return reason.status == status; });
  const std::string_view phrase = found == kReasons.end() ? "<unknown status code>" : found->phrase;
  return std::to_string(status) + " " + std::string(phrase);
}

}  // namespace mirelo::support
