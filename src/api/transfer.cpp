// Single-file transfers: download, upload (POST new / PATCH existing), delete.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "api/client_impl.hpp"
#include "platform/fs.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::api {

namespace {

using support::fail;

constexpr std::uint64_t kDownloadLimit = 64ull * 1024 * 1024;
// Success bodies of uploads and deletions are read (so the connection stays usable) and dropped.
constexpr std::uint64_t kIgnoredBodyLimit = 1024 * 1024;

constexpr std::string_view kChanged = "File changed since it was scanned";
// Scanned files up to this size are read whole and checked before the request starts; larger
// ones are streamed from the file, which saves holding and copying them.
constexpr std::uint64_t kStreamAbove = 64 * 1024;

// Sends the file's bytes while checking them: the size as it goes, and the scan's digest
// before the last byte leaves, so a changed file never arrives complete.
class CheckedFileStream final : public support::PartStream {
 public:
  CheckedFileStream(platform::ReadableFile file, std::uint64_t size, const support::Digest& digest)
      : file_(std::move(file)), size_(size), digest_(digest) {}

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read(std::span<char> buffer) override {
    const std::uint64_t left = size_ - sent_;
    if (left == 0) return 0;
    TRY_ASSIGN(
        got,
        file_.read(buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)))));
    if (got == 0) return fail(std::string(kChanged));  // shorter now
    hash_.update(std::string_view(buffer.data(), got));
    sent_ += got;
    if (sent_ == size_) TRY(check_complete());
    return got;
  }

  Status rewind() override {
    TRY(file_.rewind());
    hash_ = support::Sha256();
    sent_ = 0;
    return support::ok();
  }

 private:
  Status check_complete() {
    char extra = 0;
    TRY_ASSIGN(more, file_.read(std::span<char>(&extra, 1)));
    if (more != 0 || hash_.finish() != digest_) return fail(std::string(kChanged));
    return support::ok();
  }

  platform::ReadableFile file_;
  std::uint64_t size_;
  support::Digest digest_;
  support::Sha256 hash_;
  std::uint64_t sent_ = 0;
};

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

// A write in the same timestamp tick as a read would not show in the file's times (two
// seconds on the coarsest file systems), so a file changed this recently is read twice.
constexpr auto kSettleTime = std::chrono::seconds(2);

// The whole file as one version of it, or nullopt when it changed while it was read: its
// status must be the same after the read as when it was opened, and a file changed just
// before must read the same a second time.
Result<std::optional<std::string>> read_one_version(platform::ReadableFile& file) {
  const auto started = std::chrono::system_clock::now();
  TRY_ASSIGN(bytes, file.read_rest(workspace::kMaxThemeFileBytes));
  TRY_ASSIGN(after, file.current_status());
  if (!platform::same_state(file.status(), after) || bytes.size() != after.size) return std::nullopt;
  if (started - std::max(after.modified, after.changed) >= kSettleTime) return bytes;
  TRY(file.rewind());
  TRY_ASSIGN(again, file.read_rest(workspace::kMaxThemeFileBytes));
  TRY_ASSIGN(last, file.current_status());
  if (again != bytes || !platform::same_state(after, last)) return std::nullopt;
  return bytes;
}

// Sends the opened file: `scanned`, when given, is what its bytes must still be.
Status upload_opened(ApiClient& client, const workspace::ThemePath& path, RemoteState remote,
                     platform::ReadableFile file, const std::optional<ScannedContent>& scanned) {
  const auto failed = [&path](support::Error error) {
    return fail("Upload failed for " + path.str(), std::move(error));
  };
  const auto changed = [&failed] { return failed(support::Error(std::string(kChanged))); };
  const std::uint64_t size = file.status().size;
  TRY(workspace::check_file_limits(path.view(), size));
  Status sent = support::ok();
  if (!scanned) {
    // Nothing vouches for the bytes, so they are read first, whole: a file rewritten while the
    // request goes out must not arrive half old, half new.
    auto read = read_one_version(file);
    if (!read) return fail(workspace::naming_theme_file(read.error(), path));
    if (!*read) return changed();
    sent = send_upload(client, path, std::move(**read), remote);
  } else if (size != scanned->size) {
    return changed();
  } else if (size <= kStreamAbove) {
    auto bytes = file.read_rest(workspace::kMaxThemeFileBytes);
    if (!bytes) return fail(workspace::naming_theme_file(bytes.error(), path));
    if (bytes->size() != size || support::sha256(*bytes) != scanned->digest) return changed();
    sent = send_upload(client, path, std::move(*bytes), remote);
  } else {
    // The scan's digest is checked before the last byte leaves, so the file is streamed.
    CheckedFileStream stream(std::move(file), size, scanned->digest);
    sent = send_upload(client, path, {}, remote, &stream);
  }
  if (!sent) return failed(std::move(sent).error());
  return support::ok();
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

Status upload_file(ApiClient& client, const workspace::ThemePath& path, platform::ReadableFile file,
                   RemoteState remote) {
  return upload_opened(client, path, remote, std::move(file), std::nullopt);
}

Status upload_file(ApiClient& client, const workspace::ThemePath& path, platform::ReadableFile file,
                   RemoteState remote, const ScannedContent& scanned) {
  return upload_opened(client, path, remote, std::move(file), scanned);
}

bool is_changed_since_scan(const support::Error& error) {
  return error.cause() != nullptr && error.cause()->cause() == nullptr &&
         error.cause()->message() == kChanged;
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
