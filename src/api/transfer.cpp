// Single-file transfers: download, upload (POST new / PATCH existing), delete.

#include <optional>
#include <string>

#include "api/client_impl.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::api {

namespace {

using support::fail;

constexpr std::uint64_t kDownloadLimit = 64ull * 1024 * 1024;
// Success bodies of uploads and deletions are read (so the connection stays usable) and dropped.
constexpr std::uint64_t kIgnoredBodyLimit = 1024 * 1024;

support::HttpRequest upload_request(ApiClient& client, const workspace::ThemePath& path, std::string method,
                                    std::string url, std::string bytes, support::PartStream* stream) {
  support::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body_limit = kIgnoredBodyLimit;
  request.body_timeout = client.impl().limits.wait;
  request.form.push_back({"file[path]", path.str(), std::nullopt, std::nullopt});
  request.form.push_back(
      {"file[content]", std::move(bytes), std::string(path.file_name()), "application/octet-stream", stream});
  return request;
}

// A POST that failed in transit may have created the file, and a second POST would make a second
// copy; so it is retried as a PATCH of the file, and posted again only when that finds nothing.
Result<support::HttpResponse> send_new_again(ApiClient& client, const workspace::ThemePath& path,
                                             const support::HttpRequest& post, support::PartStream* stream) {
  support::HttpRequest patch = post;
  patch.method = "PATCH";
  TRY_ASSIGN(file_url, endpoint_url(client, "files", path));
  patch.url = std::move(file_url);
  TRY_ASSIGN(patched, send_request(client, patch));
  if (patched.status != 404) return patched;
  if (stream != nullptr) TRY(stream->rewind());
  return send_request(client, post);
}

Status send_upload(ApiClient& client, const workspace::ThemePath& path, std::string bytes, RemoteState remote,
                   support::PartStream* stream = nullptr) {
  const bool exists = remote == RemoteState::exists;
  // A new file is posted to the collection; an existing one is patched at its own URL.
  TRY_ASSIGN(url, exists ? endpoint_url(client, "files", path) : endpoint_url(client, "files"));
  const support::HttpRequest request =
      upload_request(client, path, exists ? "PATCH" : "POST", std::move(url), std::move(bytes), stream);
  bool outcome_unknown = false;
  const auto attempt = [&](unsigned number) -> Result<support::HttpResponse> {
    if (number > 1 && stream != nullptr) TRY(stream->rewind());
    if (outcome_unknown) return send_new_again(client, path, request, stream);
    auto sent = send_request(client, request);
    outcome_unknown = !exists && !sent;
    return sent;
  };
  TRY_ASSIGN(response, with_retries(client.impl().retry, path.view(), attempt));
  return check_status(response.status);
}

}  // namespace

namespace {

// Keeps a download in memory, for callers that want the bytes themselves.
class StringSink final : public DownloadSink {
 public:
  Status write(std::string_view bytes) override {
    bytes_.append(bytes);
    return support::ok();
  }
  Status restart() override {
    bytes_.clear();
    return support::ok();
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace

Result<std::string> download_file(ApiClient& client, const workspace::ThemePath& path) {
  StringSink sink;
  TRY(download_file(client, path, sink));
  return sink.take();
}

Result<std::uint64_t> download_file(ApiClient& client, const workspace::ThemePath& path, DownloadSink& sink) {
  support::HttpRequest request;
  TRY_ASSIGN(url, endpoint_url(client, "download", path));
  request.url = std::move(url);
  request.body_limit = kDownloadLimit;
  request.refuse_declared_over_limit = true;
  request.body_timeout = client.impl().limits.download_body;
  request.sink = &sink;
  const auto attempt = [&](unsigned number) -> Result<support::HttpResponse> {
    if (number > 1) TRY(sink.restart());
    return send_request(client, request);
  };
  TRY_ASSIGN(response, with_retries(client.impl().retry, path.view(), attempt));
  TRY(check_status(response.status));
  if (response.body_over_limit) return fail("Download exceeds 64 MiB safety limit");
  return response.body_bytes;
}

Status upload_file(ApiClient& client, workspace::LocalTheme& theme, const workspace::ThemePath& path,
                   RemoteState remote, const std::optional<ScannedContent>& scanned) {
  const auto failed = [&path](support::Error error) {
    return fail("Upload failed for " + path.str(), std::move(error));
  };
  auto body = theme.upload_body(path, scanned);
  if (!body) {
    // A file that changed is this upload's failure; any other local problem is the file's own.
    if (is_changed_since_scan(body.error())) return failed(std::move(body).error());
    return fail(std::move(body).error());
  }
  auto sent = send_upload(client, path, std::move(body->bytes), remote, body->stream.get());
  if (!sent) return failed(std::move(sent).error());
  return support::ok();
}

bool is_changed_since_scan(const support::Error& error) {
  return error.has_kind(support::ErrorKind::changed_since_scan);
}

Status delete_remote_file(ApiClient& client, const workspace::ThemePath& path) {
  support::HttpRequest request;
  request.method = "DELETE";
  TRY_ASSIGN(url, endpoint_url(client, "files", path));
  request.url = std::move(url);
  request.body_limit = kIgnoredBodyLimit;
  request.body_timeout = client.impl().limits.wait;
  TRY_ASSIGN(response, with_retries(client.impl().retry, path.view(),
                                    [&](unsigned) { return send_request(client, request); }));
  if (response.status == 404) return support::ok();  // already gone
  return check_status(response.status);
}

}  // namespace mirelo::api
