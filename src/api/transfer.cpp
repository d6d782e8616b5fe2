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

Status send_upload(ApiClient& client, const workspace::ThemePath& path, std::string bytes, RemoteState remote,
                   support::PartStream* stream = nullptr) {
  support::HttpRequest request;
  request.method = remote == RemoteState::exists ? "PATCH" : "POST";
  // A new file is posted to the collection; an existing one is patched at its own URL.
  TRY_ASSIGN(url, remote == RemoteState::exists ? endpoint_url(client, "files", path)
                                                : endpoint_url(client, "files"));
  request.url = std::move(url);
  request.body_limit = kIgnoredBodyLimit;
  request.body_timeout = client.impl().limits.wait;
  request.form.push_back({"file[path]", path.str(), std::nullopt, std::nullopt});
  request.form.push_back(
      {"file[content]", std::move(bytes), std::string(path.file_name()), "application/octet-stream", stream});
  TRY_ASSIGN(response, send_request(client, request));
  return check_status(response.status);
}

}  // namespace

Result<std::string> download_file(ApiClient& client, const workspace::ThemePath& path) {
  support::HttpRequest request;
  TRY_ASSIGN(url, endpoint_url(client, "download", path));
  request.url = std::move(url);
  request.body_limit = kDownloadLimit;
  request.refuse_declared_over_limit = true;
  request.body_timeout = client.impl().limits.download_body;
  TRY_ASSIGN(response, send_request(client, request));
  TRY(check_status(response.status));
  if (response.body_over_limit) return fail("Download exceeds 64 MiB safety limit");
  return std::move(response.body);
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
  TRY_ASSIGN(response, send_request(client, request));
  if (response.status == 404) return support::ok();  // already gone
  return check_status(response.status);
}

}  // namespace mirelo::api
