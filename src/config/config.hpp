#pragma once
// Configuration: the one configuration file, options and environment merged into
// the ResolvedConfig of one theme command run; the settings table; URL checks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/access.hpp"
#include "support/error.hpp"
#include "support/url.hpp"

namespace mirelo::config {

namespace fs = std::filesystem;
using support::Result;
using support::Status;

// Where an option's value came from: typed on the command line, or its environment variable.
enum class Origin { command_line, environment };

// Global connection and output options as parsed (environment fallbacks already applied).
struct Connection {
  std::optional<std::string> token;
  std::optional<fs::path> token_file;
  std::optional<std::string> api_url;
  std::optional<std::string> store;
  std::optional<std::string> theme;
  std::optional<std::string> preview_url;
  std::optional<std::string> ca_file;
  std::optional<std::string> transfers;  // digits, checked by the parser
  std::optional<std::string> retries;
  std::optional<fs::path> config;
  bool json = false;
  // The token selects the remote theme, so a token source named on the command line must win
  // over an exported variable; these say which of the two supplied each value.
  Origin token_origin = Origin::command_line;
  Origin token_file_origin = Origin::command_line;
};

// One configuration file's flat record; every key optional.
struct FileConfig {
  std::optional<std::string> token;
  std::optional<std::string> token_file;
  std::optional<std::string> api_url;
  std::optional<std::string> store;
  std::optional<std::string> theme;
  std::optional<std::string> preview_url;
  std::optional<std::string> ca_file;
  std::optional<std::int64_t> transfers;
  std::optional<std::int64_t> retries;
  std::optional<bool> ssl_verify;
};

// Whether a live progress line would be unwelcome: NO_COLOR set and not empty, TERM=dumb.
struct Display {
  bool no_color = false;
  bool dumb_terminal = false;
};

// What resolving takes from the environment besides the options' own variables, read once
// at the entry.
struct Environment {
  std::optional<std::string> home;          // HOME, even when empty
  std::optional<std::string> user_profile;  // USERPROFILE, where HOME is not set
  Display display;
  std::size_t workers = 1;  // threads a bulk step may keep busy (MIRELO_JOBS, else the processors)
};

// The settings of one run, each checked once. The API part (base URL parsed, token checked)
// is what the Theme API client takes.
struct ResolvedConfig : api::ApiAccess {
  std::string api_url;  // as given, trailing "/" removed: what info shows
  std::optional<std::string> store;
  std::optional<std::string> theme;
  std::optional<std::string> preview_url;
  bool json = false;
  Display display;
  std::size_t workers = 1;
  std::size_t transfers = 1;  // requests a bulk transfer keeps in flight
  unsigned retries = 0;       // further attempts of a request that may succeed later
};

// Built-in Theme API endpoint (a reserved placeholder host: users set --api-url).
inline constexpr const char* kDefaultApiUrl = "https://theme-api.halvaro.example";

enum class EndpointKind { api, display };

// Merges options, the configuration file and defaults; checks token and URLs.
Result<ResolvedConfig> resolve_config(const Connection& connection, const Environment& environment = {});
// --config as given, else the first existing candidate file, else none.
std::optional<fs::path> find_config_file(const std::optional<fs::path>& explicit_path,
                                         const Environment& environment);
Result<FileConfig> read_config_file(const fs::path& path);
enum class ConfigFormat { toml, yaml };
// The reader of one format on text already in memory; fails with that format's one message.
Result<FileConfig> parse_config_text(std::string_view text, ConfigFormat format);
// The PEM roots of a ca_file, which must hold at least one certificate.
Result<std::string> read_ca_file(const fs::path& path);
// Token file content trimmed of Unicode white space.
Result<std::string> read_token_file(const fs::path& path);
// "Invalid URL", or the HTTPS/credentials rule message; api endpoints also allow loopback HTTP.
Status validate_endpoint_url(std::string_view url, EndpointKind kind);
// The same check, returning the URL as parsed: callers send its href, never the raw text.
Result<support::Url> parse_endpoint_url(std::string_view url, EndpointKind kind);

}  // namespace mirelo::config
