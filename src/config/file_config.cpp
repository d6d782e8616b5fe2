// Reading the one configuration file: TOML, or the legacy YAML layout, into the same flat
// record. Every reader failure collapses into one fixed message per format; the reader's own
// reason, with its line and column, goes to the debug trace only.

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/settings.hpp"
#include "config/toml_library.hpp"
#include "platform/fs.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace mirelo::config {

namespace {

// The field a file key fills: a setting's main key and its alias fill the same one.
std::optional<FileField> field_of(std::string_view key) {
  for (const auto& setting : settings())
    if (setting.key == key || (!setting.alias.empty() && setting.alias == key)) return setting.file;
  return std::nullopt;
}

struct Null {};
struct OtherType {};  // fractions, dates, lists, tables: never valid for any key
using Value = std::variant<Null, std::string, bool, std::int64_t, OtherType>;

// A key as a reason may show it: a short plain name. Anything else could be a token pasted
// in the wrong place, and the trace never shows one.
std::string shown_key(std::string_view key) {
  const bool plain = !key.empty() && key.size() <= 32 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return plain ? "'" + std::string(key) + "'" : "(not shown)";
}

std::string position(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Collects key/value pairs; the first violation makes the whole record invalid.
class RecordBuilder {
 public:
  Status add(std::string_view key, Value value) {
    const auto field = field_of(key);
    if (!field) return support::fail("unknown key " + shown_key(key));
    // A key and its alias, or one key twice, name the same field twice.
    for (const auto seen : seen_)
      if (seen == *field) return support::fail("key " + shown_key(key) + " given twice, or with its alias");
    seen_.push_back(*field);
    if (std::holds_alternative<Null>(value)) return support::ok();
    if (!std::visit([&](auto member) { return fill(record_.*member, value); }, *field))
      return support::fail("key " + shown_key(key) + " must be " + type_name(*field));
    return support::ok();
  }

  FileConfig take() { return std::move(record_); }

 private:
  static const char* type_name(FileField field) {
    if (std::holds_alternative<std::optional<std::int64_t> FileConfig::*>(field)) return "a whole number";
    return std::holds_alternative<std::optional<bool> FileConfig::*>(field) ? "true or false" : "a string";
  }

  // Stores the value when it has the field's type; anything else makes the record invalid.
  template <typename T>
  static bool fill(std::optional<T>& field, Value& value) {
    T* typed = std::get_if<T>(&value);
    if (typed == nullptr) return false;
    field = std::move(*typed);
    return true;
  }

  FileConfig record_;
  std::vector<FileField> seen_;
};

// ---------------------------------------------------------------- TOML

Value toml_value(const toml::node& node) {
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* flag = node.as_boolean()) return flag->get();
  if (const auto* number = node.as_integer()) return number->get();
  return OtherType{};
}

// The parser quotes what it saw ("expected '=', saw 'abc'"), which may be part of a token.
std::string without_quoted_input(std::string description) {
  const auto saw = description.find("saw '");
  const auto end = description.rfind('\'');
  if (saw != std::string::npos && end > saw + 4) description.replace(saw + 5, end - saw - 5, "...");
  return description;
}

Result<FileConfig> read_toml(std::string_view text) {
  try {
    const toml::table table = toml::parse(text);
    RecordBuilder builder;
    for (const auto& [key, node] : table) {
      if (auto added = builder.add(key.str(), toml_value(node)); !added) {
        const auto& where = key.source().begin;
        return support::fail(added.error().message() + position(where.line, where.column));
      }
    }
    return builder.take();
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    return support::fail(without_quoted_input(std::string(error.description())) +
                         position(where.line, where.column));
  } catch (const std::exception&) {
    return support::fail("unreadable");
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

// [-+]?[0-9]+ as a number; other integer forms (0o, 0x) and values past 64 bits are no count.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
  const std::string_view digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
  if (digits.empty() || count_digits(digits, 0, "0123456789") != digits.size()) return std::nullopt;
  std::int64_t value = 0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Plain scalars are typed by the YAML 1.2 core schema, so `yes` stays a string and
// `123` is a number.
Value core_schema_value(const std::string& text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (auto whole = decimal_integer(text)) return *whole;
  if (is_core_schema_number(text)) return OtherType{};
  return text;
}

bool is_null_text(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// One scalar as written: its tag (empty when it has none) and whether it was plain.
struct Scalar {
  std::string text;
  std::string tag;
  bool plain = true;
  bool anchored = false;
};

std::optional<Value> yaml_value(const Scalar& scalar) {
  if (scalar.tag.empty()) {
    if (!scalar.plain) return scalar.text;
    if (is_null_text(scalar.text)) return Null{};
    return core_schema_value(scalar.text);
  }
  if (scalar.tag == "!" || scalar.tag == "tag:yaml.org,2002:str") return scalar.text;
  if (scalar.tag == "tag:yaml.org,2002:null") return Null{};
  if (scalar.tag == "tag:yaml.org,2002:bool") {
    Value value = core_schema_value(scalar.text);
    if (std::holds_alternative<bool>(value)) return value;
    return std::nullopt;
  }
  return OtherType{};
}

std::string yaml_text(const yaml_char_t* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// One parser event; frees what libyaml allocated for it.
class YamlEvent {
 public:
  YamlEvent() { std::memset(&event_, 0, sizeof event_); }
  ~YamlEvent() { yaml_event_delete(&event_); }
  YamlEvent(const YamlEvent&) = delete;
  YamlEvent& operator=(const YamlEvent&) = delete;

  yaml_event_t* get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }
  const yaml_event_t* operator->() const { return &event_; }

 private:
  yaml_event_t event_;
};

// A libyaml parser over borrowed text, released on every path.
class YamlParser {
 public:
  explicit YamlParser(std::string_view text) {
    initialized_ = yaml_parser_initialize(&parser_) != 0;
    // libyaml insists on a non-null buffer even when it is empty.
    const char* bytes = text.data() != nullptr ? text.data() : "";
    if (initialized_)
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(bytes), text.size());
  }
  ~YamlParser() {
    if (initialized_) yaml_parser_delete(&parser_);
  }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  // Fills `event` with the next event; the parser's reason on a syntax or encoding error.
  Status next(YamlEvent& event) {
    yaml_event_delete(event.get());
    if (!initialized_) return support::fail("out of memory");
    if (yaml_parser_parse(&parser_, event.get()) != 0) return support::ok();
    const std::string problem = parser_.problem != nullptr ? parser_.problem : "syntax error";
    return support::fail(problem + position(parser_.problem_mark.line + 1, parser_.problem_mark.column + 1));
  }

 private:
  yaml_parser_t parser_{};
  bool initialized_ = false;
};

// Reads the event stream of one document holding one flat mapping. Any nested collection
// is invalid wherever it stands, so the reader never descends into one.
class YamlReader {
 public:
  explicit YamlReader(std::string_view text) : parser_(text) {}

  Result<FileConfig> read() {
    TRY(next());
    if (event_->type != YAML_STREAM_START_EVENT) return invalid("no YAML stream");
    TRY(next());
    if (event_->type != YAML_DOCUMENT_START_EVENT) return invalid("no document");
    const bool implicit_start = event_->data.document_start.implicit != 0;
    TRY(next());
    std::optional<FileConfig> record;
    std::optional<Scalar> root_scalar;
    if (event_->type == YAML_MAPPING_START_EVENT) {
      TRY_ASSIGN(read, read_mapping());
      record = std::move(read);
    } else if (event_->type == YAML_SCALAR_EVENT) {
      root_scalar = scalar();
    } else {
      return invalid("the document is not a mapping of keys");
    }
    TRY(next());
    if (event_->type != YAML_DOCUMENT_END_EVENT) return invalid("more than one value in the document");
    const bool implicit_end = event_->data.document_end.implicit != 0;
    // A second document, or a syntax error after the first, fails the whole stream.
    TRY(next());
    if (event_->type != YAML_STREAM_END_EVENT) return invalid("a second document");
    if (root_scalar && !is_empty_root(*root_scalar, implicit_start, implicit_end))
      return support::fail("the document is a single value, not a mapping of keys");
    return record ? std::move(*record) : FileConfig{};
  }

 private:
  Status next() { return parser_.next(event_); }

  // The reason, placed at the current event.
  std::unexpected<support::Error> invalid(const std::string& reason) const {
    return support::fail(reason + position(event_->start_mark.line + 1, event_->start_mark.column + 1));
  }

  // Whether a scalar root stands for an empty record: a null, or (as with the earlier
  // reader) an empty tagged root that ends the stream. libyaml reports a lone "..." end
  // marker as one empty document; such a stream holds none.
  static bool is_empty_root(const Scalar& root, bool implicit_start, bool implicit_end) {
    if (!root.plain) return false;
    if (!root.tag.empty()) return root.text.empty() && implicit_end;
    if (!is_null_text(root.text)) return false;
    const bool end_marker_only = implicit_start && root.text.empty() && !root.anchored;
    return !end_marker_only;
  }

  // The current scalar event, remembered under its anchor for later aliases.
  Scalar scalar() {
    const auto& data = event_->data.scalar;
    Scalar result{std::string(reinterpret_cast<const char*>(data.value), data.length), yaml_text(data.tag),
                  data.style == YAML_PLAIN_SCALAR_STYLE, data.anchor != nullptr};
    if (data.anchor != nullptr) anchors_[yaml_text(data.anchor)] = result;
    return result;
  }

  // The current key or value event: a scalar, or an alias of an earlier scalar.
  std::optional<Scalar> node() {
    if (event_->type == YAML_SCALAR_EVENT) return scalar();
    if (event_->type != YAML_ALIAS_EVENT) return std::nullopt;
    const auto found = anchors_.find(yaml_text(event_->data.alias.anchor));
    if (found == anchors_.end()) return std::nullopt;
    return found->second;
  }

  Result<FileConfig> read_mapping() {
    RecordBuilder builder;
    while (true) {
      TRY(next());
      if (event_->type == YAML_MAPPING_END_EVENT) return builder.take();
      // A key is read like a value, so an alias may name it; its tag plays no part.
      const auto key = node();
      if (!key) return invalid("a key that is a list, a mapping or an unknown alias");
      const auto key_event = event_->start_mark;
      TRY(next());
      const auto value_scalar = node();
      if (!value_scalar)
        return invalid("the value of key " + shown_key(key->text) + " is not a single value");
      auto value = yaml_value(*value_scalar);
      if (!value) return invalid("the value of key " + shown_key(key->text) + " does not fit its tag");
      if (auto added = builder.add(key->text, std::move(*value)); !added)
        return support::fail(added.error().message() + position(key_event.line + 1, key_event.column + 1));
    }
  }

  YamlParser parser_;
  YamlEvent event_;
  std::map<std::string, Scalar, std::less<>> anchors_;
};

Result<FileConfig> read_yaml(std::string_view text) {
  return YamlReader(text).read();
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

Result<FileConfig> parse_config_text(std::string_view text, ConfigFormat format) {
  const bool yaml = format == ConfigFormat::yaml;
  auto record = yaml ? read_yaml(text) : read_toml(text);
  if (record) return record;
  // Scripts match the one fixed line; the reader's reason is there for whoever asks.
  support::log::debug(std::string("config: ") + (yaml ? "YAML" : "TOML") +
                      " reader: " + record.error().display());
  return support::fail(yaml ? "Invalid YAML configuration" : "Invalid TOML configuration");
}

Result<FileConfig> read_config_file(const fs::path& path) {
  const std::string context = "Cannot read config " + path.string();
  auto bytes = platform::read_small_file(path);
  if (!bytes) return support::fail(context, std::move(bytes).error());
  if (!support::is_valid_utf8(*bytes))
    return support::fail(context, support::Error("stream did not contain valid UTF-8"));
  auto record = parse_config_text(*bytes, has_yaml_extension(path) ? ConfigFormat::yaml : ConfigFormat::toml);
  // The file may be one the user never meant for us (a web project's config.yml): name it.
  if (!record) return support::fail(record.error().message(), support::Error(path.string()));
  return record;
}

}  // namespace mirelo::config
