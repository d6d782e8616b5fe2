/*
 * Builds the one table of settings and hands it out as a read-only span. Each row links a file
 * key, and an optional alias, to a FileConfig field. It also links a command-line option and
 * environment variable to a Connection field, and gives a merge rule. Count rows also carry a
 * fallback and an inclusive range, which out_of_range_message reports.
 */
#include "config/settings.hpp"

#include <string>

namespace mirelo::config {

namespace {

// The designated initializers must follow Setting's member order (key, alias, file, option, …,
// range), or the table stops compiling. Both token rows use Merge::token, so their precedence
// comes from the token rules, not first_given. Only the token row is Secret::yes. ssl_verify has
// no option, variable or given field, so its given stays monostate. Each count fallback lies
// inside its range: transfers "1" within 1–16, retries "0" within 0–10.
const Setting kSettings[] = {
    {.key = "token",
     .alias = "authorization",
     .file = &FileConfig::token,
     .option = "-a,--token,--authorization",
     .value_name = "TOKEN",
     .help = "Theme-Authorization token; prefer --token-file or THEME_AUTHORIZATION",
     .variable = "THEME_AUTHORIZATION",
     .given = &Connection::token,
     .merge = Merge::token,
     .secret = Secret::yes},
    {.key = "token_file",
     .file = &FileConfig::token_file,
     .option = "--token-file",
     .value_name = "TOKEN_FILE",
     .note = "File that holds the token; white space around it is ignored",
     .variable = "THEME_TOKEN_FILE",
     .given = &Connection::token_file,
     .merge = Merge::token,
     .secret = Secret::no},
    {.key = "api_url",
     .alias = "base_url",
     .file = &FileConfig::api_url,
     .option = "--api-url,--base-url",
     .value_name = "API_URL",
     .help = "HTTPS Theme API endpoint; plain HTTP is allowed only on loopback for tests",
     .variable = "THEME_API_BASE_URL",
     .given = &Connection::api_url,
     .merge = Merge::first_given,
     .fallback = kDefaultApiUrl,
     .secret = Secret::no},
    {.key = "ca_file",
     .file = &FileConfig::ca_file,
     .option = "--ca-file",
     .value_name = "CA_FILE",
     .help = "PEM file of root certificates trusted for the Theme API besides the built-in ones",
     .variable = "THEME_CA_FILE",
     .given = &Connection::ca_file,
     .merge = Merge::first_given,
     .secret = Secret::no},
    {.key = "store",
     .file = &FileConfig::store,
     .option = "--store",
     .value_name = "STORE",
     .help = "Shop URL, for information only; this does not select the theme",
     .variable = "THEME_STORE",
     .given = &Connection::store,
     .merge = Merge::first_given,
     .secret = Secret::no},
    {.key = "theme",
     .file = &FileConfig::theme,
     .option = "--theme",
     .value_name = "THEME",
     .help = "Theme name for display only; the signed token determines the actual theme",
     .variable = "THEME_NAME",
     .given = &Connection::theme,
     .merge = Merge::first_given,
     .secret = Secret::no},
    {.key = "preview_url",
     .file = &FileConfig::preview_url,
     .option = "--preview-url",
     .value_name = "PREVIEW_URL",
     .help = "Exact sandbox/preview URL supplied by the shop admin",
     .variable = "THEME_PREVIEW_URL",
     .given = &Connection::preview_url,
     .merge = Merge::first_given,
     .secret = Secret::no},
    {.key = "transfers",
     .file = &FileConfig::transfers,
     .option = "--transfers",
     .value_name = "N",
     .help = "Files transferred at once (1-16); 8 suits a real shop",
     .variable = "THEME_TRANSFERS",
     .given = &Connection::transfers,
     .merge = Merge::count,
     .fallback = "1",
     .secret = Secret::no,
     .range = {1, 16}},
    {.key = "retries",
     .file = &FileConfig::retries,
     .option = "--retries",
     .value_name = "N",
     .help = "Retries of a request that was rate-limited, unavailable or cut off (0-10)",
     .variable = "THEME_RETRIES",
     .given = &Connection::retries,
     .merge = Merge::count,
     .fallback = "0",
     .secret = Secret::no,
     .range = {0, 10}},
    {.key = "ssl_verify", .file = &FileConfig::ssl_verify, .merge = Merge::file_only, .secret = Secret::no},
};

}  // namespace

// Names the file key, not the option. For the retries row this gives "retries must be a whole
// number from 0 to 10".
std::string out_of_range_message(const Setting& setting) {
  return std::string(setting.key) + " must be a whole number from " + std::to_string(setting.range.least) +
         " to " + std::to_string(setting.range.most);
}

// The array has static storage, so the returned span stays valid for the whole run, and callers
// see rows in table order.
std::span<const Setting> settings() {
  return kSettings;
}

}  // namespace mirelo::config
