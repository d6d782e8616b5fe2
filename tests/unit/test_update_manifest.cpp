// Release versions, the manifest reader, platform asset choice, bounded responses
// and the update command's report line.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "update/manifest.hpp"
#include "update/release_client.hpp"
#include "update/update.hpp"

namespace mirelo::update {
namespace {

constexpr const char* kInvalidVersion = "Invalid stable release version";
constexpr const char* kTooLarge = "number too large to fit in target type";

struct VersionCase {
  std::string text;
  std::optional<ReleaseVersion> parsed;  // none: fails with `error`
  std::string error;
};

TEST(UpdateVersion, GrammarTable) {
  const VersionCase cases[] = {
      {"1.2.3", ReleaseVersion{1, 2, 3}, ""},
      {"0.10.0", ReleaseVersion{0, 10, 0}, ""},
      {"10.0.0", ReleaseVersion{10, 0, 0}, ""},
      {"0.0.0", ReleaseVersion{0, 0, 0}, ""},
      {"18446744073709551615.0.0", ReleaseVersion{18446744073709551615ull, 0, 0}, ""},
      {"v1.2.3", std::nullopt, kInvalidVersion},
      {"1.2", std::nullopt, kInvalidVersion},
      {"1.2.3.4", std::nullopt, kInvalidVersion},
      {"1.02.3", std::nullopt, kInvalidVersion},
      {"00.1.2", std::nullopt, kInvalidVersion},
      {"1.2.3-dev", std::nullopt, kInvalidVersion},
      {"1.2.3+build", std::nullopt, kInvalidVersion},
      {"+1.2.3", std::nullopt, kInvalidVersion},
      {" 1.2.3", std::nullopt, kInvalidVersion},
      {"1.2.3\n", std::nullopt, kInvalidVersion},
      {"", std::nullopt, kInvalidVersion},
      {"1..3", std::nullopt, kInvalidVersion},
      {"1.2.", std::nullopt, kInvalidVersion},
      {"1.2.\xd9\xa3", std::nullopt, kInvalidVersion},  // a non-ASCII digit
      {"18446744073709551616.0.0", std::nullopt, kTooLarge},
      {"1.100000000000000000000.0", std::nullopt, kTooLarge},  // 21 digits
      // 32 bytes is still read as numbers; 33 bytes is refused whatever it holds.
      {"1.2.1234567890123456789012345678", std::nullopt, kTooLarge},
      {"1.2.12345678901234567890123456789", std::nullopt, kInvalidVersion},
  };
  for (const auto& c : cases) {
    const auto result = parse_stable_version(c.text);
    if (c.parsed) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().display();
      EXPECT_EQ(*result, *c.parsed) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error().display(), c.error) << c.text;
    }
  }
}

TEST(UpdateVersion, ComponentsCompareAsNumbers) {
  const auto v = [](const char* text) { return *parse_stable_version(text); };
  EXPECT_GT(v("0.1.10"), v("0.1.9"));
  EXPECT_GT(v("0.2.0"), v("0.1.99"));
  EXPECT_GT(v("1.0.0"), v("0.99.99"));
  EXPECT_EQ(v("0.1.2"), v("0.1.2"));
  EXPECT_LT(v("0.1.1"), v("0.1.2"));
}

const std::string kDigest(64, 'a');

std::string asset_json(const std::string& file, const std::string& bytes = "10",
                       const std::string& sha = kDigest) {
  return R"({"file":")" + file + R"(","bytes":)" + bytes + R"(,"sha256":")" + sha + R"("})";
}

TEST(UpdateManifest, ReadsListedKeysAndIgnoresOthersAtEveryLevel) {
  const std::string body = R"( {"notes":{"a":[1,{"b":null}]},"version":"0.1.3","assets":[)" +
                           std::string(R"({"file":"x","extra":true,"bytes":7,"sha256":"AB"},)") +
                           R"({"sha256":"cd","bytes":0,"file":"y"}],"x":1,"x":2} )";
  const auto manifest = parse_manifest(body);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
  EXPECT_EQ(manifest->version, "0.1.3");
  ASSERT_EQ(manifest->assets.size(), 2u);
  EXPECT_EQ(manifest->assets[0].file, "x");
  EXPECT_EQ(manifest->assets[0].bytes, 7u);
  EXPECT_EQ(manifest->assets[0].sha256, "AB");
  EXPECT_EQ(manifest->assets[1].file, "y");
  EXPECT_EQ(manifest->assets[1].bytes, 0u);
}

TEST(UpdateManifest, FaultsNameTheKeyAndPosition) {
  struct Case {
    std::string body;
    std::string cause;  // the description after "Invalid release manifest: "
  };
  const Case cases[] = {
      {R"({"assets":[]})", "missing field `version` at line 1 column 13"},
      {"{\"version\":\"1.0.0\"\n}", "missing field `assets` at line 2 column 1"},
      {R"({"version":"1.0.0","assets":[{"file":"a","bytes":1}]})",
       "missing field `sha256` at line 1 column 51"},
      {R"({"version":"1.0.0","version":"1.0.1","assets":[]})",
       "duplicate field `version` at line 1 column 28"},
      {R"({"version":"1.0.0","assets":[{"file":"a","file":"b","bytes":1,"sha256":""}]})",
       "duplicate field `file` at line 1 column 47"},
      {R"({"version":1,"assets":[]})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":"1.0.0","assets":{}})", "invalid type: map, expected a sequence at line 1 column 30"},
      {R"({"version":"1.0.0","assets":["a"]})",
       "invalid type: string \"a\", expected struct Asset at line 1 column 32"},
      {R"({"version":"1.0.0","assets":[{"file":"a","bytes":-1,"sha256":""}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 51"},
      {R"({"version":"1.0.0","assets":[{"file":"a","bytes":1.5,"sha256":""}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 52"},
      {R"({"version":"1.0.0","assets":[{"file":"a","bytes":"1","sha256":""}]})",
       "invalid type: string \"1\", expected u64 at line 1 column 52"},
      {"[]", "invalid type: sequence, expected struct Manifest at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const auto manifest = parse_manifest(c.body);
    ASSERT_FALSE(manifest.has_value()) << c.body;
    EXPECT_EQ(manifest.error().message(), "Invalid release manifest") << c.body;
    ASSERT_NE(manifest.error().cause(), nullptr);
    EXPECT_EQ(manifest.error().cause()->message(), c.cause) << c.body;
  }
}

TEST(UpdateManifest, SyntaxFaultsCarryTheReadersDescription) {
  for (const std::string body : {"{\"version\":\"1.0.0\",\"assets\":[]} x", "", "{\"version\":", "nul"}) {
    const auto manifest = parse_manifest(body);
    ASSERT_FALSE(manifest.has_value()) << body;
    EXPECT_EQ(manifest.error().message(), "Invalid release manifest");
    ASSERT_NE(manifest.error().cause(), nullptr);
    EXPECT_NE(manifest.error().cause()->message().find(" at line "), std::string::npos) << body;
  }
}

TEST(UpdateAsset, SelectionRules) {
  const std::string name(platform_asset_name());
  struct Case {
    std::string assets;
    std::string error;  // empty: selected
  };
  const std::string upper(64, 'F');
  const Case cases[] = {
      {asset_json("other") + "," + asset_json(name), ""},
      {asset_json(name, "67108864", upper), ""},
      {asset_json(name, "1"), ""},
      {asset_json("other"), "Release has no binary for this platform"},
      {asset_json("Mirelo" + name.substr(6)), "Release has no binary for this platform"},
      {asset_json(name + ".exe"), "Release has no binary for this platform"},
      {asset_json(name) + "," + asset_json(name), "Invalid platform asset in release manifest"},
      {asset_json(name, "0"), "Invalid platform asset in release manifest"},
      {asset_json(name, "67108865"), "Invalid platform asset in release manifest"},
      {asset_json(name, "10", std::string(63, 'a')), "Invalid platform asset in release manifest"},
      {asset_json(name, "10", std::string(65, 'a')), "Invalid platform asset in release manifest"},
      {asset_json(name, "10", std::string(63, 'a') + "g"), "Invalid platform asset in release manifest"},
  };
  for (const auto& c : cases) {
    const auto manifest = parse_manifest(R"({"version":"1.0.0","assets":[)" + c.assets + "]}");
    ASSERT_TRUE(manifest.has_value()) << c.assets << ": " << manifest.error().display();
    const auto asset = select_platform_asset(*manifest, name);
    if (c.error.empty()) {
      ASSERT_TRUE(asset.has_value()) << c.assets << ": " << asset.error().display();
      EXPECT_EQ(asset->file, name);
    } else {
      ASSERT_FALSE(asset.has_value()) << c.assets;
      EXPECT_EQ(asset.error().display(), c.error) << c.assets;
    }
  }
}

TEST(UpdateAsset, PlatformNameAndDownloadUrl) {
#if defined(__x86_64__)
  EXPECT_EQ(platform_asset_name(), "mirelo-linux-amd64");
#endif
  EXPECT_EQ(executable_extension(), "");
  EXPECT_EQ(asset_download_url("http://127.0.0.1:9/r", "0.1.3", "mirelo-linux-amd64"),
            "http://127.0.0.1:9/r/0.1.3/mirelo-linux-amd64");
}

TEST(UpdateResponse, BoundedBody) {
  struct Case {
    long status;
    std::optional<std::uint64_t> declared;
    std::string body;
    bool over;
    std::string error;  // empty: the body is returned
  };
  const Case cases[] = {
      {200, 4, "abcd", false, ""},
      {299, std::nullopt, "abcd", false, ""},
      {404, std::nullopt, "", false, "Update server returned HTTP 404 Not Found"},
      {302, 0, "", false, "Update server returned HTTP 302 Found"},
      {199, std::nullopt, "", false, "Update server returned HTTP 199 <unknown status code>"},
      {200, 5, "", false, "Update response exceeds size limit"},
      {200, std::nullopt, "abcde", true, "Update response exceeds size limit"},
      {200, std::nullopt, "abcde", false, "Update response exceeds size limit"},
  };
  for (const auto& c : cases) {
    support::HttpResponse response{c.status, c.declared, c.body, c.over};
    const auto body = take_bounded_body(response, 4);
    if (c.error.empty()) {
      ASSERT_TRUE(body.has_value()) << c.status << ": " << body.error().display();
      EXPECT_EQ(*body, c.body);
    } else {
      ASSERT_FALSE(body.has_value()) << c.status;
      EXPECT_EQ(body.error().display(), c.error);
    }
  }
}

TEST(UpdateResponse, ReleaseBaseIsCheckedThenTrimmed) {
  EXPECT_EQ(trimmed_release_base("http://127.0.0.1:8080/releases///").value(),
            "http://127.0.0.1:8080/releases");
  EXPECT_EQ(trimmed_release_base("https://releases.example/").value(), "https://releases.example");
  EXPECT_EQ(trimmed_release_base("").error().display(), "Invalid URL");
  EXPECT_EQ(trimmed_release_base("http://releases.example/r").error().display(),
            "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)");
  EXPECT_EQ(trimmed_release_base("https://u:p@releases.example/r").error().display(),
            "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)");
}

// The base that requests go to is the URL as the check read it, never the raw text, so a
// client that parses the text another way cannot be steered to another host.
TEST(UpdateResponse, ReleaseBaseIsTheSerialisedUrl) {
  const std::string rule =
      "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)";
  struct Case {
    std::string raw;
    std::string outcome;  // base, or the error
  };
  const Case cases[] = {
      {"http://127.0.0.1\\@127.0.0.2:8080/releases", "http://127.0.0.1/@127.0.0.2:8080/releases"},
      {"http://127.0.0.1:8080\\@127.0.0.2:9090/releases", "http://127.0.0.1:8080/@127.0.0.2:9090/releases"},
      {"http://127.0.0.1:8080\\releases\\", "http://127.0.0.1:8080/releases"},
      {"http://127.0.0.1:8080/rel\teases", "http://127.0.0.1:8080/releases"},
      {"\thttp://127.0.0.1:80\n80/releases\r\n", "http://127.0.0.1:8080/releases"},
      {"http://127%2e0.0.1:8080/releases", "http://127.0.0.1:8080/releases"},
      {"http://127.0.0.1:8080/x/%2e%2E/releases", "http://127.0.0.1:8080/releases"},
      {"http://0x7f.1:8080/releases", "http://127.0.0.1:8080/releases"},
      {"HTTP://LocalHost:8080/releases", "http://localhost:8080/releases"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://Releases.Example:443/a b/", "https://releases.example/a%20b"},
      // The other way round the check itself refuses.
      {"http://127.0.0.2:8080\\@127.0.0.1:8080/releases", rule},
      {"http://a@b@127.0.0.1:8080/releases", rule},
      {"http://127.0.0.1%2f@127.0.0.2/releases", rule},
  };
  for (const auto& c : cases) {
    const auto base = trimmed_release_base(c.raw);
    EXPECT_EQ(base ? *base : base.error().display(), c.outcome) << c.raw;
  }
}

TEST(UpdateReportLine, TextAndJson) {
  const UpdateReport scheduled{"0.1.2", "0.1.3", true, "scheduled"};
  const UpdateReport current{"0.1.2", "0.1.1", false, "up-to-date"};
  const UpdateReport available{"0.1.2", "0.2.0", true, "available"};
  EXPECT_EQ(format_update_report(scheduled, false),
            "mirelo 0.1.2 \u2192 0.1.3: scheduled (after this process exits)");
  EXPECT_EQ(format_update_report(current, false), "mirelo 0.1.2 \u2192 0.1.1: up-to-date");
  EXPECT_EQ(format_update_report(available, false), "mirelo 0.1.2 \u2192 0.2.0: available");
  EXPECT_EQ(format_update_report(scheduled, true),
            R"({"current":"0.1.2","latest":"0.1.3","available":true,"action":"scheduled"})");
  EXPECT_EQ(format_update_report(current, true),
            R"({"current":"0.1.2","latest":"0.1.1","available":false,"action":"up-to-date"})");
  // The fields are escaped like every other JSON string the program writes.
  const UpdateReport odd{"a\"b\\", "\x1b/\xc3\xa9", false, "x"};
  EXPECT_EQ(
      format_update_report(odd, true),
      "{\"current\":\"a\\\"b\\\\\",\"latest\":\"\\u001b/\xc3\xa9\",\"available\":false,\"action\":\"x\"}");
}

}  // namespace
}  // namespace mirelo::update
