// Both configuration readers. Input: one selector byte, then the file text; an odd
// selector ('y') reads YAML, an even one ('t') TOML.
// A text either fails with its format's one message and no cause, or yields a record whose
// texts are valid UTF-8 (when the input was) and which reads back unchanged when written
// out again in the same format with every non-ASCII or control character escaped.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "fuzz_check.hpp"
#include "support/text.hpp"

using namespace mirelo;

namespace {

// Decodes one UTF-8 sequence at `at`; the text is known to be valid.
char32_t decode(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t code = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  return code;
}

// A double-quoted string that TOML and YAML read alike.
std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char32_t code = decode(text, at);
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code >= 0x20 && code < 0x7F) {
      out += static_cast<char>(code);
    } else {
      char escape[16];
      if (code <= 0xFFFF)
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
      else
        std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(code));
      out += escape;
    }
  }
  return out + "\"";
}

std::string written(const config::FileConfig& record, config::ConfigFormat format) {
  const std::string separator = format == config::ConfigFormat::yaml ? ": " : " = ";
  std::string text;
  const auto add = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) text += std::string(key) + separator + double_quoted(*value) + "\n";
  };
  add("token", record.token);
  add("token_file", record.token_file);
  add("api_url", record.api_url);
  add("store", record.store);
  add("theme", record.theme);
  add("preview_url", record.preview_url);
  if (record.ssl_verify) text += "ssl_verify" + separator + (*record.ssl_verify ? "true" : "false") + "\n";
  // An empty YAML record still needs a document.
  if (text.empty() && format == config::ConfigFormat::yaml) text = "---\n";
  return text;
}

bool same(const config::FileConfig& a, const config::FileConfig& b) {
  return a.token == b.token && a.token_file == b.token_file && a.api_url == b.api_url && a.store == b.store &&
         a.theme == b.theme && a.preview_url == b.preview_url && a.ssl_verify == b.ssl_verify;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto format = (data[0] & 1) != 0 ? config::ConfigFormat::yaml : config::ConfigFormat::toml;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto record = config::parse_config_text(text, format);
  if (!record) {
    FUZZ_CHECK(
        record.error().message() ==
        (format == config::ConfigFormat::yaml ? "Invalid YAML configuration" : "Invalid TOML configuration"));
    FUZZ_CHECK(record.error().cause() == nullptr);
    return 0;
  }
  // The file reader refuses invalid UTF-8 before parsing; only such text must give valid texts.
  if (!support::is_valid_utf8(text)) return 0;
  for (const auto* field : {&record->token, &record->token_file, &record->api_url, &record->store,
                            &record->theme, &record->preview_url})
    FUZZ_CHECK(!*field || support::is_valid_utf8(**field));
  const auto again = config::parse_config_text(written(*record, format), format);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same(*record, *again));
  return 0;
}
