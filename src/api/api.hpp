#pragma once
// Theme API client: request conventions, the remote file tree, single-file transfers.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "support/error.hpp"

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

// Fails with the missing-token or invalid-header message before any traffic.
Result<ApiClient> build_api_client(const config::ResolvedConfig& config);
// URL of "tree", "download" or "files", with the theme path's components as segments.
Result<std::string> endpoint_url(const ApiClient& client, std::string_view endpoint,
                                 std::optional<std::string_view> theme_path);
// Sorted, duplicate-free remote theme paths.
Result<std::vector<std::string>> list_remote_files(ApiClient& client);
// The remote file's bytes (at most 64 MiB).
Result<std::string> download_file(ApiClient& client, std::string_view path);
// POST (missing) or PATCH (exists) of the local file root/path.
Status upload_file(ApiClient& client, const fs::path& root, std::string_view path, RemoteState remote);
// DELETE; a 404 counts as success.
Status delete_remote_file(ApiClient& client, std::string_view path);

}  // namespace mirelo::api
