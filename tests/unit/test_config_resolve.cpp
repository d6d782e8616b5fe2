// Merging options, an explicit configuration file and defaults. Discovery in the current
// and home directories is exercised end to end through the binary.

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
using mirelo::config::Connection;
using mirelo::config::kDefaultApiUrl;
using mirelo::config::resolve_config;

class ConfigResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    fs::create_directories(dir_ / "sub");
  }
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  Connection with_config(const std::string& name, const std::string& content) {
    Connection connection;
    connection.config = write(name, content);
    return connection;
  }
  mirelo::testing::ScratchDir scratch_;
  fs::path dir_;
};

TEST_F(ConfigResolve, OptionsWinOverTheFileAndTheFileOverDefaults) {
  auto connection =
      with_config("sub/c.toml",
                  "token = \"file-token\"\napi_url = \"https://file.example/api//\"\n"
                  "store = \"https://store.example\"\ntheme = \"File\"\n"
                  "preview_url = \"https://preview.example/?p=1\"\ntransfers = 8\nretries = 3\n");
  auto from_file = resolve_config(connection);
  ASSERT_TRUE(from_file) << from_file.error().display();
  EXPECT_EQ(from_file->transfers, 8u);
  EXPECT_EQ(from_file->retries, 3u);
  EXPECT_EQ(from_file->token, "file-token");
  EXPECT_EQ(from_file->api_url, "https://file.example/api");  // every trailing "/" removed
  EXPECT_EQ(from_file->store, "https://store.example");       // display URLs kept as given
  EXPECT_EQ(from_file->preview_url, "https://preview.example/?p=1");
  EXPECT_EQ(from_file->theme, "File");

  connection.token = "opt-token";
  connection.api_url = "http://127.0.0.1:8080/";
  connection.store = "https://other.example/";
  connection.theme = "Opt";
  connection.preview_url = "https://p2.example/";
  connection.transfers = "2";
  connection.retries = "0";
  connection.json = true;
  auto from_options = resolve_config(connection);
  ASSERT_TRUE(from_options) << from_options.error().display();
  EXPECT_EQ(from_options->token, "opt-token");
  EXPECT_EQ(from_options->api_url, "http://127.0.0.1:8080");
  EXPECT_EQ(from_options->store, "https://other.example/");
  EXPECT_EQ(from_options->preview_url, "https://p2.example/");
  EXPECT_EQ(from_options->theme, "Opt");
  EXPECT_EQ(from_options->transfers, 2u);
  EXPECT_EQ(from_options->retries, 0u);
  EXPECT_TRUE(from_options->json);

  auto defaults = resolve_config(with_config("empty.toml", ""));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->api_url, kDefaultApiUrl);
  EXPECT_FALSE(defaults->token || defaults->store || defaults->theme || defaults->preview_url);
  EXPECT_EQ(defaults->transfers, 1u);  // one request at a time, nothing retried
  EXPECT_EQ(defaults->retries, 0u);
}

TEST_F(ConfigResolve, CountsOutsideTheirRangeNameTheSettingAndTheRange) {
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"transfers = 0\n", "transfers must be a whole number from 1 to 16"},
      {"transfers = 17\n", "transfers must be a whole number from 1 to 16"},
      {"retries = -1\n", "retries must be a whole number from 0 to 10"},
      {"retries = 11\n", "retries must be a whole number from 0 to 10"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_config(with_config("c.toml", c.file));
    ASSERT_FALSE(resolved) << c.file;
    EXPECT_EQ(resolved.error().display(), c.message) << c.file;
  }
}

TEST_F(ConfigResolve, TokenSourcesInOrder) {
  write("sub/tok.txt", "from-config-folder\n");
  write("opt.txt", " from-option-file \n");
  auto connection = with_config("sub/c.toml", "token_file = \"tok.txt\"\ntoken = \"inline\"\n");

  auto relative = resolve_config(connection);  // token_file beats token, read beside the file
  ASSERT_TRUE(relative) << relative.error().display();
  EXPECT_EQ(relative->token, "from-config-folder");

  connection.token_file = dir_ / "opt.txt";
  EXPECT_EQ(resolve_config(connection)->token, "from-option-file");

  connection.token = " spaced ";  // used unchanged
  EXPECT_EQ(resolve_config(connection)->token, " spaced ");

  // A literal string, so a Windows path's backslashes are not escapes.
  auto absolute = with_config("abs.toml", "token_file = '" + (dir_ / "opt.txt").string() + "'\n");
  EXPECT_EQ(resolve_config(absolute)->token, "from-option-file");

  auto missing = with_config("sub/m.toml", "token_file = \"nope.txt\"\n");
  EXPECT_EQ(resolve_config(missing).error().display(),
            "Cannot read token file " + (dir_ / "sub" / "nope.txt").string() + ": " +
                mirelo::testing::not_found_text(dir_ / "sub" / "nope.txt"));
}

// The token selects the remote theme: --token, then --token-file, then THEME_AUTHORIZATION,
// then THEME_TOKEN_FILE. A token file named on the command line is always read.
TEST_F(ConfigResolve, CommandLineTokenSourcesBeatTheEnvironment) {
  using mirelo::config::Origin;
  write("opt.txt", "from-file\n");
  const std::string missing = (dir_ / "missing.txt").string();
  struct Case {
    std::optional<std::string> token;
    Origin token_origin;
    std::optional<std::string> token_file;
    Origin file_origin;
    std::string expected;  // the token, or the error
  };
  const std::string file = (dir_ / "opt.txt").string();
  const Case cases[] = {
      {"from-variable", Origin::environment, file, Origin::command_line, "from-file"},
      {"from-option", Origin::command_line, file, Origin::environment, "from-option"},
      {"from-option", Origin::command_line, file, Origin::command_line, "from-option"},
      {"from-variable", Origin::environment, file, Origin::environment, "from-variable"},
      {std::nullopt, Origin::command_line, file, Origin::environment, "from-file"},
      {"from-variable", Origin::environment, missing, Origin::command_line,
       "Cannot read token file " + missing + ": " + mirelo::testing::not_found_text(missing)},
      {"from-option", Origin::command_line, missing, Origin::command_line,
       "Cannot read token file " + missing + ": " + mirelo::testing::not_found_text(missing)},
      {"from-variable", Origin::environment, missing, Origin::environment, "from-variable"},
  };
  for (const auto& c : cases) {
    auto connection = with_config("tok.toml", "token = \"from-config\"\n");
    connection.token = c.token;
    connection.token_origin = c.token_origin;
    if (c.token_file) connection.token_file = fs::path(*c.token_file);
    connection.token_file_origin = c.file_origin;
    const auto resolved = resolve_config(connection);
    const std::string token = resolved && resolved->token ? resolved->token->text() : "";
    EXPECT_EQ(resolved ? token : resolved.error().display(), c.expected)
        << c.token.value_or("-") << " / " << *c.token_file;
  }
}

TEST_F(ConfigResolve, FirstFailureInOrderWins) {
  struct Case {
    const char* file;
    const char* token;  // option, or nullptr
    const char* expected;
  };
  const Case cases[] = {
      {"ssl_verify = false\ntoken = \"\"\napi_url = \"bad\"\n", nullptr,
       "ssl_verify=false is unsupported; TLS verification is always enabled"},
      {"ssl_verify = true\napi_url = \"bad\"\n", "bad\ttoken",
       "Invalid authorization token: --token holds a control character (U+0009)"},
      {"token = \"  \"\n", nullptr,
       "Invalid authorization token: the token in the configuration file holds only white space"},
      {"api_url = \"http://example.com\"\npreview_url = \"bad\"\n", nullptr,
       "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)"},
      {"api_url = \"https://a.example?\"\n", nullptr,
       "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)"},
      {"preview_url = \"nope\"\nstore = \"http://localhost/\"\n", nullptr, "Invalid URL"},
      {"store = \"http://localhost/\"\n", nullptr,
       "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)"},
  };
  for (const auto& c : cases) {
    auto connection = with_config("f.toml", c.file);
    if (c.token) connection.token = c.token;
    const auto resolved = resolve_config(connection);
    ASSERT_FALSE(resolved) << c.file;
    EXPECT_EQ(resolved.error().display(), c.expected) << c.file;
  }
}

TEST_F(ConfigResolve, ExplicitConfigIsReadEvenWhenMissing) {
  Connection connection;
  connection.config = dir_ / "absent.toml";
  const auto resolved = resolve_config(connection);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().display(), "Cannot read config " + (dir_ / "absent.toml").string() + ": " +
                                            mirelo::testing::not_found_text(dir_ / "absent.toml"));
}

// The extra roots: the option (or THEME_CA_FILE) as given, else the file's key beside the file;
// the origin is what a verification failure names.
TEST_F(ConfigResolve, CaFileFromTheOptionOrBesideTheConfigurationFile) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  write("sub/roots.pem", pem);
  write("other.pem", "# other\n" + pem);
  auto connection = with_config("sub/c.toml", "ca_file = \"roots.pem\"\n");
  auto from_file = resolve_config(connection);
  ASSERT_TRUE(from_file) << from_file.error().display();
  ASSERT_TRUE(from_file->extra_roots);
  EXPECT_EQ(from_file->extra_roots->pem, pem);
  EXPECT_EQ(from_file->extra_roots->origin, "ca_file " + (dir_ / "sub" / "roots.pem").string());

  connection.ca_file = (dir_ / "other.pem").string();
  auto from_option = resolve_config(connection);
  ASSERT_TRUE(from_option) << from_option.error().display();
  EXPECT_EQ(from_option->extra_roots->pem, "# other\n" + pem);

  EXPECT_FALSE(resolve_config(Connection{})->extra_roots);
  auto missing = with_config("m.toml", "ca_file = \"nope.pem\"\n");
  EXPECT_EQ(resolve_config(missing).error().display(),
            "Cannot read CA file " + (dir_ / "nope.pem").string() + ": " +
                mirelo::testing::not_found_text(dir_ / "nope.pem"));
}

}  // namespace
