// Configuration file readers: which format a name selects, what each format accepts, and
// that every rejection is the one fixed message of its format.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "helpers/scratch_dir.hpp"
#include "helpers/system_text.hpp"

namespace {

namespace fs = std::filesystem;
using mirelo::config::FileConfig;
using mirelo::config::read_config_file;

// Each test gets a fresh scratch folder; write puts content under a name in it and returns the
// full path, which the error messages are expected to repeat.
class ConfigFile : public ::testing::Test {
 protected:
  // scratch_ is declared before dir_, so it already exists when SetUp copies its path.
  void SetUp() override { dir_ = scratch_.path(); }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // Binary mode keeps every byte as given, so lone "\r" and "\r\n" line ends reach the reader
    // unchanged on every platform.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  mirelo::testing::ScratchDir scratch_;
  fs::path dir_;
};

// A rejection message is one of these texts, then ": ", then the file's path; the parser's own
// detail never appears in it.
const std::string kYamlInvalid = "Invalid YAML configuration";
const std::string kTomlInvalid = "Invalid TOML configuration";

struct InvalidCase {
  const char* name;
  const char* content;
};

// authorization and base_url are accepted as other names for token and api_url and fill those
// fields; the leading bytes before the comment must be skipped without error.
TEST_F(ConfigFile, ReadsEveryKeyFromToml) {
  const auto path =
      write(".mirelo.toml",
            "\xEF\xBB\xBF# comment\n"
            "authorization = \"tok\"\ntoken_file = \"t.txt\"\nbase_url = \"https://a.example\"\n"
            "store = \"https://s.example\"\ntheme = \"Dawn\"\npreview_url = \"https://p.example\"\n"
            "ssl_verify = true\nca_file = \"roots.pem\"\ntransfers = 8\nretries = 3\n");
  const auto config = read_config_file(path);
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->transfers, 8);
  EXPECT_EQ(config->retries, 3);
  EXPECT_EQ(config->token, "tok");
  EXPECT_EQ(config->token_file, "t.txt");
  EXPECT_EQ(config->api_url, "https://a.example");
  EXPECT_EQ(config->store, "https://s.example");
  EXPECT_EQ(config->theme, "Dawn");
  EXPECT_EQ(config->preview_url, "https://p.example");
  EXPECT_EQ(config->ssl_verify, true);
  EXPECT_EQ(config->ca_file, "roots.pem");
}

// Quoted 'null' and "yes" stay strings, while ~ and an empty value are null and so leave the field
// unset. TRUE is a boolean, !!str turns 12 into text, and +8 is read as the integer 8.
TEST_F(ConfigFile, ReadsYamlWithCoreSchemaTypesAndNulls) {
  const auto path = write("config.yml",
                          "token: 'null'\napi_url: https://a.example\nstore: ~\ntheme:\n"
                          "preview_url: \"yes\"\nssl_verify: TRUE\ntoken_file: !!str 12\nca_file: roots.pem\n"
                          "transfers: +8\nretries: 0\n");
  const auto config = read_config_file(path);
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->token, "null");
  EXPECT_EQ(config->api_url, "https://a.example");
  EXPECT_FALSE(config->store);  // null counts as absent
  EXPECT_FALSE(config->theme);
  EXPECT_EQ(config->preview_url, "yes");
  EXPECT_EQ(config->ssl_verify, true);
  EXPECT_EQ(config->token_file, "12");
  EXPECT_EQ(config->ca_file, "roots.pem");
  EXPECT_EQ(config->transfers, 8);
  EXPECT_EQ(config->retries, 0);
}

TEST_F(ConfigFile, EmptyRecordsAreValid) {
  for (const char* name_and_content : {"a.toml", "b.yml", "c.yaml"}) {
    const std::string name = name_and_content;
    // An empty TOML file, a bare "---" document and a "~" null document all give an empty record;
    // by contrast, a wholly empty YAML file is rejected in InvalidYamlGivesOneMessage.
    const std::string content = name.ends_with(".toml") ? "" : name.ends_with(".yml") ? "---\n" : "~\n";
    const auto config = read_config_file(write(name, content));
    ASSERT_TRUE(config) << name << ": " << config.error().display();
    EXPECT_FALSE(config->token || config->api_url || config->ssl_verify) << name;
  }
}

TEST_F(ConfigFile, ExtensionChoosesTheReader) {
  // The same YAML text is valid only where the name selects YAML.
  const std::string yaml = "token: abc\n";
  // As the table shows, YAML is chosen only for a lower-case .yml or .yaml suffix after a
  // non-empty stem. Every other name falls to TOML, where "token: abc" is a syntax error.
  const std::pair<const char*, bool> cases[] = {
      {"conf.yml", true}, {"conf.yaml", true},   {"x.y.yml", true},
      {".cfg.yml", true}, {"legacy.YML", false}, {"settings.conf", false},
      {"config", false},  {".yml", false},       {"conf.yml.bak", false},
  };
  for (const auto& [name, is_yaml] : cases) {
    const auto config = read_config_file(write(name, yaml));
    if (is_yaml) {
      ASSERT_TRUE(config) << name;
      EXPECT_EQ(config->token, "abc");
    } else {
      ASSERT_FALSE(config) << name;
      EXPECT_EQ(config.error().display(), kTomlInvalid + ": " + (dir_ / name).string()) << name;
    }
  }
}

TEST_F(ConfigFile, InvalidTomlGivesOneMessage) {
  // Each case must be rejected: a syntax error, an unknown key, a key together with its other
  // name, a repeated key, a value of the wrong type, a table, or a dotted key.
  const InvalidCase cases[] = {
      {"syntax", "token = \n"},
      {"unknown key", "shop = \"x\"\n"},
      {"key and alias", "token = \"a\"\nauthorization = \"b\"\n"},
      {"api alias", "api_url = \"https://a\"\nbase_url = \"https://b\"\n"},
      {"duplicate", "theme = \"a\"\ntheme = \"b\"\n"},
      {"integer token", "token = 123\n"},
      {"string flag", "ssl_verify = \"true\"\n"},
      {"integer ca_file", "ca_file = 1\n"},
      {"string count", "transfers = \"8\"\n"},
      {"fractional count", "retries = 1.5\n"},
      {"array", "store = [\"x\"]\n"},
      {"section", "[development]\ntoken = \"x\"\n"},
      {"dotted key", "token.value = \"x\"\n"},
  };
  for (const auto& c : cases) {
    const auto config = read_config_file(write("c.toml", c.content));
    ASSERT_FALSE(config) << c.name;
    // The file is named; the reader's own description stays in the debug trace.
    EXPECT_EQ(config.error().display(), kTomlInvalid + ": " + (dir_ / "c.toml").string()) << c.name;
  }
}

TEST_F(ConfigFile, InvalidYamlGivesOneMessage) {
  // YAML must hold exactly one mapping document with known keys of the right types. Unquoted
  // numbers and booleans are not accepted as text, an unquoted yes is not a boolean, and a key
  // together with its other name is refused even when one of them is null.
  const InvalidCase cases[] = {
      {"empty file", ""},
      {"only comments", "# nothing\n"},
      {"only an end marker", "# nothing\n...\n"},
      {"two documents", "token: a\n---\ntheme: b\n"},
      {"syntax", "token: [unclosed\n"},
      {"not a mapping", "- token\n"},
      {"scalar document", "just text\n"},
      {"unknown key", "shop: x\n"},
      {"unknown key with null", "shop:\n"},
      {"key and alias", "token: a\nauthorization: b\n"},
      {"key and alias, one null", "token: ~\nauthorization: b\n"},
      {"duplicate", "theme: a\ntheme: b\n"},
      {"quoted duplicate", "theme: a\n'theme': b\n"},
      {"yes is a string", "ssl_verify: yes\n"},
      {"number token", "token: 123\n"},
      {"float token", "token: 1.5e3\n"},
      {"hex token", "token: 0x1F\n"},
      {"quoted count", "transfers: '8'\n"},
      {"hex count", "transfers: 0x8\n"},
      {"boolean token", "token: false\n"},
      {"boolean ca_file", "ca_file: true\n"},
      {"nested section", "development:\n  token: x\n"},
      {"list value", "store:\n  - x\n"},
      {"complex key", "? [token]\n: x\n"},
      {"custom tag", "token: !secret x\n"},
  };
  for (const auto& c : cases) {
    const auto config = read_config_file(write("c.yml", c.content));
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(config.error().display(), kYamlInvalid + ": " + (dir_ / "c.yml").string()) << c.name;
  }
}

TEST_F(ConfigFile, YamlAliasesTagsAndLineBreaksKeepTheirMeaning) {
  struct Case {
    const char* name;
    const char* content;
    std::optional<std::string> theme;
    std::optional<std::string> store;
  };
  // Aliases copy both the value and the tag, a redefined anchor takes the latest value, and an
  // alias may serve as a key. Tagged empty values give empty strings rather than null, and a lone
  // tag or a tagged or anchored empty document gives an empty record.
  const Case cases[] = {
      {"alias of a value", "theme: &a x\nstore: *a\n", "x", "x"},
      {"alias names a key", "theme: &a store\n*a : x\n", "store", "x"},
      {"alias keeps the tag", "theme: &a !!str 12\nstore: *a\n", "12", "12"},
      {"latest anchor wins", "token: &a x\ntheme: &a y\nstore: *a\n", "y", "y"},
      {"alias of a null", "theme: &a\nstore: *a\n", std::nullopt, std::nullopt},
      {"tag on a key", "!!str theme: x\n", "x", std::nullopt},
      {"empty tagged values", "theme: !!str\nstore: !\n", "", ""},
      {"tab after the colon", "theme:\tx\nstore: \ty\t\n", "x", "y"},
      {"carriage returns", "theme: x\rstore: y\r\n", "x", "y"},
      {"flow mapping", "{theme: x, store: 'y',}\n", "x", "y"},
      {"escapes", "theme: \"a\\0b\\u00e9\"\n", std::string("a\0b\xC3\xA9", 5), std::nullopt},
      {"lone tag", "!\n", std::nullopt, std::nullopt},
      {"tagged empty document", "--- !!int\n", std::nullopt, std::nullopt},
      {"anchored empty document", "&a\n", std::nullopt, std::nullopt},
      {"end marker after the mapping", "theme: x\n...\n...\n", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto config = read_config_file(write("c.yml", c.content));
    ASSERT_TRUE(config) << c.name << ": " << config.error().display();
    EXPECT_EQ(config->theme, c.theme) << c.name;
    EXPECT_EQ(config->store, c.store) << c.name;
  }
  // A tagged empty document counts as empty only where it ends the stream.
  const auto ended = read_config_file(write("c.yml", "--- !\n...\n"));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().display(), kYamlInvalid + ": " + (dir_ / "c.yml").string());
}

TEST_F(ConfigFile, TomlInputsThatTripTheLibraryStayErrors) {
  // The library asks whether non-ASCII characters are white space, and states invariants
  // that these inputs break; its answers and checks there showed as undefined behaviour or
  // aborts in the sanitizer build.
  const auto joined = read_config_file(write("c.toml", "theme = \"\"\"a\\\n   \xC3\xA9\xEF\xB3\xBF\"\"\"\n"));
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_EQ(joined->theme, "a\xC3\xA9\xEF\xB3\xBF");
  // Each case must end as the ordinary TOML error message, never as a crash.
  const InvalidCase cases[] = {
      {"non-ASCII after a bare key", "th\xC3\xA9me = 1\n"},
      {"non-ASCII after a value", "theme = 'x' \xEF\xB3\xBF\n"},
      {"non-ASCII first", "\xEF\xB3\xBF# c\n"},
      {"array-of-tables bracket alone", "[[\n"},
      {"closing brace in an array", "store = [ }\n"},
      {"time after a lower-case t", "theme = 1980-05-27t:\n"},
  };
  for (const auto& c : cases) {
    const auto config = read_config_file(write("c.toml", c.content));
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(config.error().display(), kTomlInvalid + ": " + (dir_ / "c.toml").string()) << c.name;
  }
}

TEST_F(ConfigFile, UnreadableFileNamesPathAndCause) {
  // A missing file is reported with its path and the system's own "not found" text, which the
  // helper supplies per platform.
  const fs::path missing = dir_ / "missing.toml";
  const auto config = read_config_file(missing);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().display(),
            "Cannot read config " + missing.string() + ": " + mirelo::testing::not_found_text(missing));

  // A folder given as the config path fails at reading, with the system's text for a directory.
  const auto folder = read_config_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(),
            "Cannot read config " + dir_.string() + ": " + mirelo::testing::directory_text(dir_));

  // The value holds a byte that is not valid UTF-8. The message names only the file, and the
  // detail is kept as the error's cause.
  const auto latin1 = write("latin1.toml", "theme = \"caf\xE9\"\n");
  const auto bad = read_config_file(latin1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Cannot read config " + latin1.string());
  ASSERT_NE(bad.error().cause(), nullptr);
}

}  // namespace
