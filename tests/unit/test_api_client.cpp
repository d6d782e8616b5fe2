// Building the Theme API client, forming endpoint URLs and mapping statuses to messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/client_impl.hpp"
#include "support/url.hpp"

namespace mirelo::api {
namespace {

// Both the URL and the token are parsed and dereferenced directly, so callers pass only valid
// ones; a nullopt token leaves the access without one, which is how the missing-token refusal is
// reached.
ApiAccess access_for(const std::string& api_url, std::optional<std::string> token = "tok") {
  ApiAccess access;
  access.base = *support::parse_url(api_url);
  if (token) access.token = *Token::parse(*token);
  return access;
}

// A failed build is recorded as a test failure showing the error's display text, and the built
// client is moved out to the caller.
ApiClient client_for(const std::string& api_url) {
  auto client = build_api_client(access_for(api_url));
  EXPECT_TRUE(client) << client.error().display();
  return std::move(*client);
}

// A theme path reaches endpoint_url only as a ThemePath, so an unsafe text fails its parse.
Result<std::string> url_for(const ApiClient& client, std::string_view endpoint,
                            const std::optional<std::string>& theme_path) {
  // Without a theme path the URL comes from the base and endpoint alone; with one, the text must
  // pass validate_theme_path first, and its refusal becomes url_for's result, which is why the
  // tests below expect the validator's own messages.
  if (!theme_path) return endpoint_url(client, endpoint);
  TRY_ASSIGN(path, workspace::validate_theme_path(*theme_path));
  return endpoint_url(client, endpoint, path);
}

// The access has no token at all, and building the client is where that is refused, naming both
// ways to supply one.
TEST(ApiClientBuild, RefusesMissingToken) {
  auto missing = build_api_client(access_for("http://127.0.0.1:9", std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Missing token. Set THEME_AUTHORIZATION or use --token-file");
}

// Only a checked token reaches the client, and every one it accepts is a valid header value.
// A refusal names the source and the reason, never the token.
TEST(ApiToken, RefusesBlankAndControlCharactersSayingWhy) {
  // Each pair is a token and the expected reason; an empty reason means the token is accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"shptka_abc", ""},
      {"tok ", ""},  // surrounding spaces are kept and allowed
      {" tok", ""},
      {"t\xC2\xA0k", ""},  // no-break space inside is not a control character
      {"", "is empty"},
      {"   ", "holds only white space"},
      {"\xE3\x80\x80\xE2\x80\xA8", "holds only white space"},
      {"tok\n", "ends with a line break"},  // from an environment variable set from a file
      {"tok\r\n", "ends with a line break"},
      {"tok\xC2\x85", "ends with a line break"},
      {"to\nk", "holds a line break"},
      {"to\tk", "holds a control character (U+0009)"},
      {std::string("to\0k", 4), "holds a control character (U+0000)"},
      {"tok\x7F", "holds a control character (U+007F)"},
      {"to\xC2\x85k", "holds a line break"},  // U+0085 is white space and a C1 control
      {"tok\xC2\x9F", "holds a control character (U+009F)"},
      {"tok\xFF", "is not UTF-8 text"},
  };
  for (const auto& [token, reason] : cases) {
    const auto parsed = Token::parse(token, "THEME_AUTHORIZATION");
    // Comparing display text, with an empty string standing for success, lets one expectation
    // cover both outcomes; a refusal reads as the fixed prefix, the source name passed to parse,
    // then the reason.
    EXPECT_EQ(parsed ? "" : parsed.error().display(),
              reason.empty() ? "" : "Invalid authorization token: THEME_AUTHORIZATION " + reason)
        << token;
    if (parsed) {
      // Every accepted token must also build a client, so acceptance by parse and by the client
      // agree.
      EXPECT_TRUE(build_api_client(access_for("http://127.0.0.1:9", token))) << token;
    }
  }
}

TEST(ApiEndpointUrl, EncodesEachThemePathComponentAsOneSegment) {
  struct Case {
    std::string base, endpoint;
    std::optional<std::string> path;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"http://127.0.0.1:9/api", "tree", std::nullopt, "http://127.0.0.1:9/api/tree"},
      {"http://127.0.0.1:9", "tree", std::nullopt, "http://127.0.0.1:9/tree"},
      {"https://theme.example", "files", std::nullopt, "https://theme.example/files"},
      {"http://127.0.0.1:9/api", "download", "assets/theme.css",
       "http://127.0.0.1:9/api/download/assets/theme.css"},
      {"http://127.0.0.1:9/api", "files", "assets/a b#1.css",
       "http://127.0.0.1:9/api/files/assets/a%20b%231.css"},
      {"http://127.0.0.1:9/api", "files", "assets/caf\xC3\xA9.css",
       "http://127.0.0.1:9/api/files/assets/caf%C3%A9.css"},
      {"http://127.0.0.1:9/a/b", "files", "assets/img/x{%`}.png",
       "http://127.0.0.1:9/a/b/files/assets/img/x%7B%25%60%7D.png"},
      {"http://127.0.0.1:9/api", "files", "assets/!$&'()+,;=@[]^~.css",
       "http://127.0.0.1:9/api/files/assets/!$&'()+,;=@[]^~.css"},
      // Query and fragment of the base stay behind the new path.
      {"http://127.0.0.1:9/api?x=1#frag", "tree", std::nullopt, "http://127.0.0.1:9/api/tree?x=1#frag"},
  };
  for (const auto& test : cases) {
    const ApiClient client = client_for(test.base);
    auto url = url_for(client, test.endpoint, test.path);
    ASSERT_TRUE(url) << test.expected << ": " << url.error().display();
    EXPECT_EQ(*url, test.expected);
  }
}

TEST(ApiEndpointUrl, RefusesUnsafeThemePathsAndOpaqueBases) {
  const ApiClient client = client_for("http://127.0.0.1:9/api");
  auto unsafe = url_for(client, "download", "assets/../x.css");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().display(), "Unsafe or nonportable theme path");
  auto rooted = url_for(client, "files", "/assets/x.css");
  ASSERT_FALSE(rooted);
  EXPECT_EQ(rooted.error().display(), "Unsafe theme path");

  // The mailto URL parses and a client is built from it, so the refusal comes only when an
  // endpoint URL is formed.
  const ApiClient opaque = client_for("mailto:someone");
  auto url = url_for(opaque, "tree", std::nullopt);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().display(), "Invalid API base URL");
}

TEST(ApiEndpointUrl, SegmentEncodingSet) {
  std::string every_ascii;
  // Builds every printable ASCII byte from "!" to "~", leaving out space and DEL, which the next
  // check covers.
  for (int byte = 0x21; byte < 0x7F; ++byte) every_ascii += static_cast<char>(byte);
  // The expected text shows "/" encoded as %2F, so one component can never become two segments,
  // while characters such as "!", "$", "@", "[" and "~" stay as they are.
  EXPECT_EQ(encode_path_segment(every_ascii),
            "!%22%23$%25&'()*+,-.%2F0123456789:;%3C=%3E%3F@ABCDEFGHIJKLMNOPQRSTUVWXYZ[%5C]^_%60"
            "abcdefghijklmnopqrstuvwxyz%7B|%7D~");
  // The length is given explicitly because the input starts with a NUL byte, which would otherwise
  // end the string at once.
  EXPECT_EQ(encode_path_segment(std::string("\x00\x09\x1f \x7f\x80\xff", 7)), "%00%09%1F%20%7F%80%FF");
}

TEST(ApiCheckStatus, MapsStatusesToMessages) {
  // Redirects count as failures too; 401 and 403 share the token message, and codes without a
  // reason phrase, such as 306, 599 and 199, show "<unknown status code>".
  const std::vector<std::pair<long, std::string>> failures{
      {302, "Theme API returned HTTP 302 Found"},
      {401, "HTTP 401 Unauthorized: theme token rejected or expired"},
      {403, "HTTP 403 Forbidden: theme token rejected or expired"},
      {404, "HTTP 404: theme file or endpoint not found"},
      {422,
       "HTTP 422: file validation failed (name 3\u2013"
       "64 characters; content \u2264"
       "5 MiB)"},
      {429, "Theme API returned HTTP 429 Too Many Requests"},
      {500, "Theme API returned HTTP 500 Internal Server Error"},
      {306, "Theme API returned HTTP 306 <unknown status code>"},
      {599, "Theme API returned HTTP 599 <unknown status code>"},
      {199, "Theme API returned HTTP 199 <unknown status code>"},
      {300, "Theme API returned HTTP 300 Multiple Choices"},
  };
  for (const auto& [status, message] : failures) {
    auto checked = check_status(status);
    ASSERT_FALSE(checked) << status;
    EXPECT_EQ(checked.error().display(), message);
  }
  // Both ends of the 2xx range, 200 and 299, pass, as do 201 and 204.
  for (const long status : {200L, 201L, 204L, 299L}) EXPECT_TRUE(check_status(status)) << status;
}

}  // namespace
}  // namespace mirelo::api
