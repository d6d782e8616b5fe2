// Reading the one configuration file: TOML, or the legacy YAML layout, into the same flat
// record. Every reader failure collapses into one fixed message per format, so users see
// neither library diagnostics nor positions.

#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.hpp"
#include "platform/fs.hpp"
#include "support/text.hpp"

namespace mirelo::config {

namespace {

enum class ValueType { string, boolean };

struct KeyRule {
  std::string_view name;
  std::string_view field;  // aliases share the field of their main key
  ValueType type;
};

constexpr KeyRule kKeys[] = {
    {"token", "token", ValueType::string},
    {"authorization", "token", ValueType::string},
    {"token_file", "token_file", ValueType::string},
    {"api_url", "api_url", ValueType::string},
    {"base_url", "api_url", ValueType::string},
    {"store", "store", ValueType::string},
    {"theme", "theme", ValueType::string},
    {"preview_url", "preview_url", ValueType::string},
    {"ssl_verify", "ssl_verify", ValueType::boolean},
};

struct Null {};
struct OtherType {};  // numbers, dates, lists, tables: never valid for any key
using Value = std::variant<Null, std::string, bool, OtherType>;

// Collects key/value pairs; the first violation makes the whole record invalid.
class RecordBuilder {
 public:
  bool add(std::string_view key, Value value) {
    const KeyRule* rule = find(key);
    if (rule == nullptr) return false;
    // A key and its alias, or one key twice, name the same field twice.
    for (const auto field : seen_)
      if (field == rule->field) return false;
    seen_.push_back(rule->field);
    if (std::holds_alternative<Null>(value)) return true;
    if (rule->type == ValueType::boolean) {
      const bool* flag = std::get_if<bool>(&value);
      if (flag == nullptr) return false;
      record_.ssl_verify = *flag;
      return true;
    }
    std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) return false;
    string_field(rule->field) = std::move(*text);
    return true;
  }

  FileConfig take() { return std::move(record_); }

 private:
  static const KeyRule* find(std::string_view key) {
    for (const auto& rule : kKeys)
      if (rule.name == key) return &rule;
    return nullptr;
  }

  std::optional<std::string>& string_field(std::string_view field) {
    if (field == "token") return record_.token;
    if (field == "token_file") return record_.token_file;
    if (field == "api_url") return record_.api_url;
    if (field == "store") return record_.store;
    if (field == "theme") return record_.theme;
    return record_.preview_url;
  }

  FileConfig record_;
  std::vector<std::string_view> seen_;
};

// ---------------------------------------------------------------- TOML

Value toml_value(const toml::node& node) {
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* flag = node.as_boolean()) return flag->get();
  return OtherType{};
}

std::optional<FileConfig> read_toml(std::string_view text) {
  try {
    const toml::table table = toml::parse(text);
    RecordBuilder builder;
    for (const auto& [key, node] : table)
      if (!builder.add(key.str(), toml_value(node))) return std::nullopt;
    return builder.take();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- YAML

std::size_t count_digits(std::string_view text, std::size_t from, std::string_view digits) {
  std::size_t end = from;
  while (end < text.size() && digits.find(text[end]) != std::string_view::npos) ++end;
  return end - from;
}

// Core-schema numbers: 0o17, 0x1F, [-+]1, 1.5, .5, 1e3, [-+].inf, .nan (and case forms).
bool is_core_schema_number(std::string_view text) {
  static constexpr std::string_view kDecimal = "0123456789";
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'x')) {
    const auto digits =
        text[1] == 'o' ? std::string_view("01234567") : std::string_view("0123456789abcdefABCDEF");
    return count_digits(text, 2, digits) == text.size() - 2;
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  const std::string_view unsigned_part = text.substr(i);
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") return true;
  const std::size_t whole = count_digits(text, i, kDecimal);
  i += whole;
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    fraction = count_digits(text, i + 1, kDecimal);
    if (whole == 0 && fraction == 0) return false;
    i += 1 + fraction;
  } else if (whole == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t exponent = count_digits(text, i, kDecimal);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == text.size();
}

// Plain scalars are typed by the YAML 1.2 core schema, so `yes` stays a string and
// `123` is a number.
Value core_schema_value(const std::string& text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (is_core_schema_number(text)) return OtherType{};
  return text;
}

std::optional<Value> yaml_value(const YAML::Node& node) {
  if (node.IsNull()) return Null{};
  if (!node.IsScalar()) return OtherType{};
  const std::string& tag = node.Tag();
  const std::string& text = node.Scalar();
  if (tag == "?") return core_schema_value(text);
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return text;
  if (tag == "tag:yaml.org,2002:null") return Null{};
  if (tag == "tag:yaml.org,2002:bool") {
    const Value value = core_schema_value(text);
    if (std::holds_alternative<bool>(value)) return value;
    return std::nullopt;
  }
  return OtherType{};
}

// yaml-cpp reports a lone "..." end marker as one empty document; the stream holds none.
bool has_document(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const auto first = line.find_first_not_of(" \t\r\xEF\xBB\xBF");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    const bool end_marker =
        line.starts_with("...") && (line.size() == 3 || line[3] == ' ' || line[3] == '\t' || line[3] == '\r');
    if (!end_marker) return true;
  }
  return false;
}

std::optional<FileConfig> read_yaml(const std::string& text) {
  try {
    const std::vector<YAML::Node> documents = YAML::LoadAll(text);
    if (documents.size() != 1) return std::nullopt;
    const YAML::Node& root = documents.front();
    if (root.IsNull()) return has_document(text) ? std::optional<FileConfig>(FileConfig{}) : std::nullopt;
    if (!root.IsMap()) return std::nullopt;
    RecordBuilder builder;
    for (const auto& entry : root) {
      if (!entry.first.IsScalar()) return std::nullopt;
      auto value = yaml_value(entry.second);
      if (!value || !builder.add(entry.first.Scalar(), std::move(*value))) return std::nullopt;
    }
    return builder.take();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "yaml"/"yml" after the last dot of the file name; a leading dot starts no extension.
bool has_yaml_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension == "yaml" || extension == "yml";
}

}  // namespace

Result<FileConfig> read_config_file(const fs::path& path) {
  const std::string context = "Cannot read config " + path.string();
  auto bytes = platform::read_small_file(path);
  if (!bytes) return support::fail(context, std::move(bytes).error());
  if (!support::is_valid_utf8(*bytes))
    return support::fail(context, support::Error("stream did not contain valid UTF-8"));
  if (has_yaml_extension(path)) {
    auto record = read_yaml(*bytes);
    if (!record) return support::fail("Invalid YAML configuration");
    return std::move(*record);
  }
  auto record = read_toml(*bytes);
  if (!record) return support::fail("Invalid TOML configuration");
  return std::move(*record);
}

}  // namespace mirelo::config
