/*
 * Gives ApiClient an empty Impl plus the move and destructor members it needs. Every free function
 * defined here returns a failure with the message "not implemented" and sends nothing.
 */
#include "api/api.hpp"
namespace mirelo::api {
// Empty, so a client built on it holds no connection, base URL or retry state.
struct ApiClient::Impl {};
ApiClient::ApiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;
Result<ApiClient> build_api_client(const config::ResolvedConfig&) { return support::fail("not implemented"); }
Result<std::string> endpoint_url(const ApiClient&, std::string_view, std::optional<std::string_view>) { return support::fail("not implemented"); }
Result<std::vector<std::string>> list_remote_files(ApiClient&) { return support::fail("not implemented"); }
Result<std::string> download_file(ApiClient&, std::string_view) { return support::fail("not implemented"); }
Status upload_file(ApiClient&, const fs::path&, std::string_view, RemoteState) { return support::fail("not implemented"); }
Status delete_remote_file(ApiClient&, std::string_view) { return support::fail("not implemented"); }
}
