// Endpoint checks and token files.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.hpp"
#include "helpers/scratch_dir.hpp"
#include "helpers/system_text.hpp"

namespace {

namespace fs = std::filesystem;
using mirelo::config::EndpointKind;
using mirelo::config::read_ca_file;
using mirelo::config::read_token_file;
using mirelo::config::validate_endpoint_url;

const std::string kRule =
    "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)";

// "" for success, else the displayed error.
template <class R>
std::string outcome(const R& result) {
  return result ? "" : result.error().display();
}

struct UrlCase {
  const char* url;
  EndpointKind kind;
  const char* error;  // "" when accepted
};

TEST(ConfigEndpointUrl, AppliesTheHttpsAndCredentialRules) {
  const auto api = EndpointKind::api;
  const auto display = EndpointKind::display;
  const UrlCase cases[] = {
      {"https://theme-api.example", api, ""},
      {"https://theme-api.example:8443/v1/", api, ""},
      {"http://localhost:8080/api", api, ""},
      {"http://localhost:8080/api", display, kRule.c_str()},
      {"http://127.0.0.1:9", api, ""},
      {"http://[::1]:9/", api, ""},
      {"http://[0:0::1]/", api, ""},  // loopback judged on the canonical form
      {"http://LocalHost/", api, ""},
      {"http://127.1/", api, ""},
      {"http://127.0.0.2/", api, kRule.c_str()},
      {"http://example.com/", api, kRule.c_str()},
      {"http://localhost.localdomain/", api, kRule.c_str()},
      {"https://user@a.example", api, kRule.c_str()},
      {"https://user:pw@a.example", display, kRule.c_str()},
      {"https://:pw@a.example", api, kRule.c_str()},
      {"https://a.example/?", api, kRule.c_str()},
      {"https://a.example/#", api, kRule.c_str()},
      {"https://a.example/?x=1", api, kRule.c_str()},
      {"https://a.example/?x=1#frag", display, ""},
      {"https://a.example/?", display, ""},
      {"ftp://a.example/", api, kRule.c_str()},
      {"file:///etc/passwd", display, kRule.c_str()},
      {"mailto:x@a.example", display, kRule.c_str()},
      {"a.example", api, "Invalid URL"},
      {"https://a b.example/", api, "Invalid URL"},
      {"https://", display, "Invalid URL"},
      {"", api, "Invalid URL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(validate_endpoint_url(c.url, c.kind)), c.error)
        << c.url << (c.kind == api ? " (api)" : " (display)");
}

class ConfigTokenFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.path(); }
  fs::path write(const std::string& content) {
    const fs::path path = dir_ / "token.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  mirelo::testing::ScratchDir scratch_;
  fs::path dir_;
};

TEST_F(ConfigTokenFile, TrimsUnicodeWhiteSpaceAtTheEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"tok\n", "tok"},
      {"tok\r\n", "tok"},
      {"\xC2\x85tok\xC2\x85", "tok"},  // U+0085 at either end is trimmed
      {"\xE3\x80\x80 tok \xE2\x80\xA9\xC2\xA0\v\f", "tok"},
      {"to k", "to k"},
      {"", ""},
      {" \n\t", ""},
      {"\xEF\xBB\xBFtok\r\n", "tok"},  // Notepad's "UTF-8" starts with a byte-order mark
      {"\xEF\xBB\xBF \n", ""},
      {"t\xEF\xBB\xBFk", "t\xEF\xBB\xBFk"},  // only a leading one is a mark
  };
  for (const auto& [content, expected] : cases) {
    const auto token = read_token_file(write(content));
    ASSERT_TRUE(token) << token.error().display();
    EXPECT_EQ(*token, expected);
  }
  // Trimming happens before the check, so an inner U+0085 still fails it.
  const auto inner = read_token_file(write("to\xC2\x85k\n"));
  ASSERT_TRUE(inner);
  EXPECT_EQ(outcome(mirelo::api::Token::parse(*inner, "token file")),
            "Invalid authorization token: token file holds a line break");
}

TEST_F(ConfigTokenFile, FailuresNameThePathAndKeepTheCause) {
  const fs::path missing = dir_ / "absent";
  EXPECT_EQ(outcome(read_token_file(missing)),
            "Cannot read token file " + missing.string() + ": " + mirelo::testing::not_found_text(missing));
  EXPECT_EQ(outcome(read_token_file(dir_)),
            "Cannot read token file " + dir_.string() + ": " + mirelo::testing::directory_text(dir_));
  const auto bad = read_token_file(write("s3cr3t\xC0\xAF"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Cannot read token file " + (dir_ / "token.txt").string());
  EXPECT_NE(bad.error().cause(), nullptr);
  EXPECT_EQ(bad.error().display().find("s3cr3t"), std::string::npos);
}

TEST_F(ConfigTokenFile, CaFileMustHoldACertificate) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const auto read = read_ca_file(write(pem));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, pem);
  const fs::path path = dir_ / "token.txt";
  EXPECT_EQ(outcome(read_ca_file(write("-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"))),
            "Cannot read CA file " + path.string() + ": it holds no PEM certificate");
  const fs::path missing = dir_ / "absent.pem";
  EXPECT_EQ(outcome(read_ca_file(missing)),
            "Cannot read CA file " + missing.string() + ": " + mirelo::testing::not_found_text(missing));
}

}  // namespace
