// Single-file transfers: download, upload (POST new / PATCH existing), delete.

#include <string>

#include "api/client_impl.hpp"
#include "platform/fs.hpp"
#include "workspace/safe_write.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::api {

namespace {

using support::fail;

constexpr std::uint64_t kDownloadLimit = 64ull * 1024 * 1024;
// Success bodies of uploads and deletions are read (so the connection stays usable) and dropped.
constexpr std::uint64_t kIgnoredBodyLimit = 1024 * 1024;

Status send_upload(ApiClient& client, std::string_view path, std::string bytes, RemoteState remote) {
  TRY(workspace::validate_theme_path(path));
  const std::string_view file_name = path.substr(path.rfind('/') + 1);
  support::HttpRequest request;
  request.method = remote == RemoteState::exists ? "PATCH" : "POST";
  const auto theme_path = remote == RemoteState::exists ? std::optional(path) : std::nullopt;
  TRY_ASSIGN(url, endpoint_url(client, "files", theme_path));
  request.url = std::move(url);
  request.body_limit = kIgnoredBodyLimit;
  request.body_timeout = client.impl().limits.wait;
  request.form.push_back({"file[path]", std::string(path), std::nullopt, std::nullopt});
  request.form.push_back(
      {"file[content]", std::move(bytes), std::string(file_name), "application/octet-stream"});
  TRY_ASSIGN(response, send_request(client, request));
  return check_status(response.status);
}

}  // namespace

Result<std::string> download_file(ApiClient& client, std::string_view path) {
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

Status upload_file(ApiClient& client, const fs::path& root, std::string_view path, RemoteState remote) {
  // Local problems are reported as they are, before anything is sent.
  TRY_ASSIGN(local, workspace::resolve_theme_file(root, path));
  TRY_ASSIGN(bytes, platform::read_file(local, workspace::kMaxThemeFileBytes));
  TRY(workspace::check_file_limits(path, bytes.size()));
  auto sent = send_upload(client, path, std::move(bytes), remote);
  if (!sent) return fail("Upload failed for " + std::string(path), std::move(sent).error());
  return support::ok();
}

Status delete_remote_file(ApiClient& client, std::string_view path) {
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
