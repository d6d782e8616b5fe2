#pragma once
// Theme API client: request conventions, the remote file tree, single-file transfers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/access.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/sha256.hpp"
#include "workspace/local_theme.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::api {

namespace fs = std::filesystem;
using support::Result;
using support::Status;

// One command run's client: token header, limits, base URL; connections are reused.
class ApiClient {
 public:
  struct Impl;
  explicit ApiClient(std::unique_ptr<Impl> impl);
  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

enum class RemoteState { missing, exists };

// How long and how much the client waits for and accepts from the Theme API.
struct ApiLimits {
  std::chrono::milliseconds connect{10'000};
  // One wait: sending a request and receiving its response head; also the longest stall
  // in any body, and the whole of a tree body or of the small body after an upload or delete.
  std::chrono::milliseconds wait{60'000};
  // A download's whole body (slow but steady transfers may take longer than one wait).
  std::chrono::milliseconds download_body{10 * 60'000};
  std::uint64_t tree_bytes = 64ull * 1024 * 1024;
};

class RetryGate;

struct ApiClientOptions {
  ApiLimits limits;
  // Polled while a request runs and while a retry waits; true abandons it ("Request abandoned").
  std::function<bool()> cancel;
  // Further attempts of a request that was rate-limited, unavailable or cut off.
  unsigned retries = 0;
  // The pause after a 429, shared by the clients of one command; a client of its own when null.
  std::shared_ptr<RetryGate> gate = nullptr;
};

// Fails with the missing-token message before any traffic.
Result<ApiClient> build_api_client(const ApiAccess& access, ApiClientOptions options = {});
// URL of "tree", "download" or "files".
Result<std::string> endpoint_url(const ApiClient& client, std::string_view endpoint);
// The same with the theme path's components as segments.
Result<std::string> endpoint_url(const ApiClient& client, std::string_view endpoint,
                                 const workspace::ThemePath& theme_path);
// Sorted, duplicate-free remote theme paths; a body over the tree limit is an invalid tree.
Result<std::vector<workspace::ThemePath>> list_remote_files(ApiClient& client);
// The remote file's bytes (at most 64 MiB).
Result<std::string> download_file(ApiClient& client, const workspace::ThemePath& path);

// Where a download's bytes go as they arrive.
class DownloadSink : public support::BodySink {
 public:
  // Drops what was written: a download tried again is fetched from its first byte.
  virtual Status restart() = 0;
};
// The same, written to `sink` as it arrives instead of held; returns the number of bytes.
// Over 64 MiB it fails with the same message, part of the bytes already in the sink.
Result<std::uint64_t> download_file(ApiClient& client, const workspace::ThemePath& path, DownloadSink& sink);
using ScannedContent = workspace::ScannedContent;
// POST (missing) or PATCH (exists) of the theme's local file `path`, read as
// LocalTheme::upload_body reads it: as one version of the file, or, with `scanned`, exactly
// the bytes the scan read. A file that changed fails with "Upload failed for {path}: File
// changed since it was scanned", and the server never receives it whole. Local errors name
// the file and come before any request.
Status upload_file(ApiClient& client, workspace::LocalTheme& theme, const workspace::ThemePath& path,
                   RemoteState remote, const std::optional<ScannedContent>& scanned = std::nullopt);
// True for the failure above.
bool is_changed_since_scan(const support::Error& error);
// DELETE; a 404 counts as success.
Status delete_remote_file(ApiClient& client, const workspace::ThemePath& path);

}  // namespace mirelo::api
