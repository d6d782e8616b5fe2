#pragma once
// Every setting in one table: the configuration file keys, the command-line option and its
// environment variable, the field it fills, and whether its value is secret. The option
// set-up, both file readers, the merge and the debug trace all read this table, so a new
// setting is one row plus the code that uses its value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.hpp"

namespace mirelo::config {

// A secret's variable never shows its value in help; no setting's value is ever traced.
enum class Secret { no, yes };

// How a setting's value is chosen.
enum class Merge {
  first_given,  // a text setting: the command line or environment, else the file, else the fallback
  token,        // one of the token's sources, which the token's own rules order
  file_only,    // read from the file and checked, never merged
  count,  // a whole number in `range`: the command line or environment, else the file, else the fallback
};

// The values a count setting accepts, both ends included.
struct CountRange {
  std::int64_t least = 0;
  std::int64_t most = 0;
};

// The file field's type is the type the key's value must have.
using FileField = std::variant<std::optional<std::string> FileConfig::*, std::optional<bool> FileConfig::*,
                               std::optional<std::int64_t> FileConfig::*>;
// The field the option fills; a path option's value is a file name (completion offers files).
using OptionField = std::variant<std::monostate, std::optional<std::string> Connection::*,
                                 std::optional<fs::path> Connection::*>;

struct Setting {
  std::string_view key = {};         // the file key, and the name the debug trace gives
  std::string_view alias = {};       // a second file key for the same field, or empty
  FileField file = {};               // aliases share the field of their main key
  std::string_view option = {};      // the option's names, e.g. "--api-url,--base-url"; empty: file only
  std::string_view value_name = {};  // shown after the option in help
  std::string_view help = {};        // the help line, or empty when the note explains the option
  std::string_view note = {};        // shown under "Notes:", or empty
  std::string_view variable = {};    // the environment variable the option falls back to, or empty
  OptionField given = {};
  Merge merge = {};
  std::string_view fallback = {};  // a first_given or count setting's built-in value, or empty
  Secret secret = {};
  CountRange range = {};  // a count setting's accepted values
};

// "transfers must be a whole number from 1 to 16": what a count setting out of range reports.
std::string out_of_range_message(const Setting& setting);

// Every setting, in the order of help and of the debug trace.
std::span<const Setting> settings();

}  // namespace mirelo::config
