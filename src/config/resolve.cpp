// Finding the configuration file and merging it with options (environment fallbacks already
// applied by the command line) and defaults into the ResolvedConfig of one run.

#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/settings.hpp"
#include "platform/fs.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace mirelo::config {

namespace {

std::optional<fs::path> home_directory(const Environment& environment) {
  // HOME wins even when set to the empty string.
  if (environment.home) return platform::path_from_utf8(*environment.home);
  if (environment.user_profile) return platform::path_from_utf8(*environment.user_profile);
  return std::nullopt;
}

bool is_existing_regular_file(const fs::path& path) {
  const auto status = platform::file_status(path, platform::FollowLinks::yes);
  return status && status->kind == platform::FileKind::regular;
}

using Text = std::optional<std::string>;

const Text& given_text(const Setting& setting, const Connection& connection) {
  return connection.*std::get<Text Connection::*>(setting.given);
}

Text FileConfig::*file_text(const Setting& setting) {
  return std::get<Text FileConfig::*>(setting.file);
}

// Each first_given setting's value, in the same record the file fills: the command line or
// environment, else the file, else the built-in value.
FileConfig chosen_values(const Connection& connection, const FileConfig& file) {
  FileConfig chosen;
  for (const auto& setting : settings()) {
    if (setting.merge != Merge::first_given) continue;
    const auto field = file_text(setting);
    const Text& given = given_text(setting, connection);
    chosen.*field = given ? given : file.*field;
    if (!(chosen.*field) && !setting.fallback.empty()) chosen.*field = std::string(setting.fallback);
  }
  return chosen;
}

bool in_file(const Setting& setting, const FileConfig& file) {
  return std::visit([&](auto field) { return (file.*field).has_value(); }, setting.file);
}

// Names where a setting came from; never its value, which may be the token.
void trace_source(const Setting& setting, const Connection& connection, const FileConfig& file) {
  const std::string_view source = given_text(setting, connection) ? "command line or environment"
                                  : in_file(setting, file)        ? "configuration file"
                                  : setting.fallback.empty()      ? ""
                                                                  : "built-in default";
  support::log::debug("config: " + std::string(setting.key) +
                      (source.empty() ? std::string(" not set") : " from " + std::string(source)));
}

// Every place a token may come from. The command line comes before the environment: the
// token selects the remote theme, so an exported variable must never beat a token the user
// named for this one run.
enum class TokenSource {
  none,
  token_option,
  token_file_option,
  token_variable,
  token_file_variable,
  file_token_file,
  file_token
};

TokenSource token_source(const Connection& connection, const FileConfig& file) {
  if (connection.token && connection.token_origin == Origin::command_line) return TokenSource::token_option;
  if (connection.token_file && connection.token_file_origin == Origin::command_line)
    return TokenSource::token_file_option;
  if (connection.token) return TokenSource::token_variable;
  if (connection.token_file) return TokenSource::token_file_variable;
  if (file.token_file) return TokenSource::file_token_file;
  if (file.token) return TokenSource::file_token;
  return TokenSource::none;
}

std::string_view source_name(TokenSource source) {
  switch (source) {
    case TokenSource::token_option:
      return "--token";
    case TokenSource::token_file_option:
      return "--token-file";
    case TokenSource::token_variable:
      return "THEME_AUTHORIZATION";
    case TokenSource::token_file_variable:
      return "THEME_TOKEN_FILE";
    case TokenSource::file_token_file:
      return "token_file in the configuration file";
    case TokenSource::file_token:
      return "the configuration file";
    case TokenSource::none:
      break;
  }
  return "";
}

void trace_sources(TokenSource token, const Connection& connection, const FileConfig& file) {
  if (!support::log::debug_enabled()) return;
  support::log::debug(token == TokenSource::none ? std::string("config: token not set")
                                                 : "config: token from " + std::string(source_name(token)));
  for (const auto& setting : settings())
    if (setting.merge == Merge::first_given || setting.merge == Merge::count)
      trace_source(setting, connection, file);
}

// A token as found, with where it came from, which a refusal names.
struct FoundToken {
  std::string text;
  std::string source;
};

Result<std::optional<FoundToken>> read_token(const fs::path& path) {
  TRY_ASSIGN(token, read_token_file(path));
  return std::optional<FoundToken>(FoundToken{std::move(token), "token file " + path.string()});
}

std::optional<FoundToken> given_token(const std::optional<std::string>& token, std::string_view source) {
  if (!token) return std::nullopt;
  return FoundToken{*token, std::string(source)};
}

// A relative token_file from the configuration file is read beside that file, not in the
// current directory.
Result<std::optional<FoundToken>> read_configured_token_file(const std::string& token_file,
                                                             const std::optional<fs::path>& config_path) {
  fs::path path = platform::path_from_utf8(token_file);
  if (path.is_relative()) {
    fs::path folder = config_path ? config_path->parent_path() : fs::path();
    path = (folder.empty() ? fs::path(".") : folder) / path;
  }
  return read_token(path);
}

Result<std::optional<FoundToken>> resolve_token(TokenSource source, const Connection& connection,
                                                const FileConfig& file,
                                                const std::optional<fs::path>& config_path) {
  // A token file named on the command line is read even where --token wins, so a mistyped
  // path is reported rather than passed over.
  std::optional<FoundToken> typed_file_token;
  if (connection.token_file && connection.token_file_origin == Origin::command_line) {
    TRY_ASSIGN(token, read_token(*connection.token_file));
    typed_file_token = std::move(token);
  }
  switch (source) {
    case TokenSource::token_option:
    case TokenSource::token_variable:
      return given_token(connection.token, source_name(source));
    case TokenSource::token_file_option:
      return typed_file_token;
    case TokenSource::token_file_variable:
      return read_token(*connection.token_file);
    case TokenSource::file_token_file:
      return read_configured_token_file(*file.token_file, config_path);
    case TokenSource::file_token:
      return given_token(file.token, "the token in the configuration file");
    case TokenSource::none:
      break;
  }
  return std::nullopt;
}

// Like token_file, a relative ca_file from the configuration file is read beside that file.
Result<std::optional<support::ExtraRoots>> resolve_extra_roots(const Connection& connection,
                                                               const FileConfig& file,
                                                               const std::optional<fs::path>& config_path) {
  const auto& named = connection.ca_file ? connection.ca_file : file.ca_file;
  if (!named) return std::nullopt;
  fs::path path = platform::path_from_utf8(*named);
  if (!connection.ca_file && path.is_relative() && config_path && !config_path->parent_path().empty())
    path = config_path->parent_path() / path;
  TRY_ASSIGN(pem, read_ca_file(path));
  return support::ExtraRoots{std::move(pem), "ca_file " + path.string()};
}

Status validate_optional_url(const std::optional<std::string>& url) {
  if (!url) return support::ok();
  return validate_endpoint_url(*url, EndpointKind::display);
}

const Setting& setting_of(std::string_view key) {
  for (const auto& setting : settings())
    if (setting.key == key) return setting;
  std::abort();  // a key that is not in the table is a programming error
}

// A count setting: the command line or environment (digits, checked by the parser), else the
// file, else the built-in value; held to the setting's range wherever it came from.
Result<std::int64_t> chosen_count(std::string_view key, const Connection& connection,
                                  const FileConfig& file) {
  const Setting& setting = setting_of(key);
  std::optional<std::int64_t> value = file.*std::get<std::optional<std::int64_t> FileConfig::*>(setting.file);
  const Text& given = given_text(setting, connection);
  const std::string_view text = given ? std::string_view(*given) : value ? "" : setting.fallback;
  if (!text.empty()) {
    const auto parsed = support::parse_u64(text);
    value = parsed && *parsed <= static_cast<std::uint64_t>(setting.range.most)
                ? std::optional<std::int64_t>(static_cast<std::int64_t>(*parsed))
                : std::nullopt;
    if (!value) return support::fail(out_of_range_message(setting));
  }
  if (*value < setting.range.least || *value > setting.range.most)
    return support::fail(out_of_range_message(setting));
  return *value;
}

}  // namespace

std::optional<fs::path> find_config_file(const std::optional<fs::path>& explicit_path,
                                         const Environment& environment) {
  if (explicit_path) return explicit_path;
  std::vector<fs::path> candidates{".mirelo.toml", "config.yml"};
  if (const auto home = home_directory(environment)) {
    candidates.push_back(*home / ".config/halvaro/mirelo/config.toml");
    candidates.push_back(*home / ".config/halvaro/cli/config.yml");
  }
  for (const auto& candidate : candidates)
    if (is_existing_regular_file(candidate)) return candidate;
  return std::nullopt;
}

Result<ResolvedConfig> resolve_config(const Connection& connection, const Environment& environment) {
  const auto config_path = find_config_file(connection.config, environment);
  if (!config_path)
    support::log::debug("config: no configuration file found");
  else
    support::log::debug("config: using " + config_path->string() +
                        (connection.config ? " (named with --config)" : " (first one found)"));
  FileConfig file;
  if (config_path) {
    TRY_ASSIGN(read, read_config_file(*config_path));
    file = std::move(read);
  }
  const TokenSource token_from = token_source(connection, file);
  trace_sources(token_from, connection, file);
  if (file.ssl_verify == false)
    return support::fail("ssl_verify=false is unsupported; TLS verification is always enabled");

  ResolvedConfig resolved;
  TRY_ASSIGN(token, resolve_token(token_from, connection, file, config_path));
  if (token) {
    TRY_ASSIGN(checked, api::Token::parse(token->text, token->source));
    resolved.token = std::move(checked);
  }

  const FileConfig chosen = chosen_values(connection, file);
  resolved.api_url = chosen.api_url.value_or(kDefaultApiUrl);
  TRY_ASSIGN(base, parse_endpoint_url(resolved.api_url, EndpointKind::api));
  resolved.base = std::move(base);
  while (!resolved.api_url.empty() && resolved.api_url.back() == '/') resolved.api_url.pop_back();
  resolved.endpoint =
      resolved.api_url == kDefaultApiUrl ? api::Endpoint::placeholder : api::Endpoint::configured;
  TRY_ASSIGN(extra_roots, resolve_extra_roots(connection, file, config_path));
  resolved.extra_roots = std::move(extra_roots);

  resolved.preview_url = chosen.preview_url;
  TRY(validate_optional_url(resolved.preview_url));
  resolved.store = chosen.store;
  TRY(validate_optional_url(resolved.store));
  resolved.theme = chosen.theme;
  resolved.json = connection.json;
  resolved.display = environment.display;
  resolved.workers = environment.workers;
  TRY_ASSIGN(transfers, chosen_count("transfers", connection, file));
  resolved.transfers = static_cast<std::size_t>(transfers);
  TRY_ASSIGN(retries, chosen_count("retries", connection, file));
  resolved.retries = static_cast<unsigned>(retries);
  return resolved;
}

}  // namespace mirelo::config
