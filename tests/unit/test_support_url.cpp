// URL parser behaviour the program relies on beyond the shared conformance data: host
// normalisation for loopback checks, optional vs empty query/fragment, and IDNA names
// that IDNA2008 alone would refuse.

#include <gtest/gtest.h>

#include "support/url.hpp"

namespace {

using mirelo::support::parse_url;

struct HostCase {
  const char* input;
  const char* host;
};

TEST(SupportUrl, NormalisesHostsToTheirCanonicalText) {
  const HostCase cases[] = {
      {"http://LOCALHOST:8080/x", "localhost"},
      {"http://127.1/", "127.0.0.1"},
      {"http://0x7f.0.0.1/", "127.0.0.1"},
      {"http://0177.0.0.01/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://%31%32%37.0.0.1/", "127.0.0.1"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[::0:1]/", "[::1]"},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},
      {"http://\xEF\xBC\xA1\xEF\xBC\xA2.com/", "ab.com"},  // fullwidth letters map to ASCII
      {"https://\xE2\x98\x83.net/", "xn--n3h.net"},        // a symbol URLs allow
      {"https://\xF0\x9F\x92\xA9.example/", "xn--ls8h.example"},
      {"https://\xC3\xA9\xC3\xA9--x.example/", "xn----x-9laa.example"},  // hyphens at 3-4
      {"https://-x.\xC3\xA9/", "-x.xn--9ca"},
      {"https://a\xE2\x98\x83"
       "b-\xC3\xA9.example/",
       "xn--ab--dma1068b.example"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->host.value_or("<none>"), c.host) << c.input;
  }
}

TEST(SupportUrl, RefusesMalformedInput) {
  const char* cases[] = {
      "example.com/path",               // no scheme
      "https://exa mple.com/",          // space in host
      "https://",                       // special URL without host
      "http://[::1/",                   // unclosed IPv6
      "http://256.0.0.1/",              // IPv4 part out of range
      "http://1.2.3.4.5/",              // ends in a number but too many parts
      "http://user@/",                  // credentials without host
      "http://a:65536/",                // port out of range
      "http://a:8x/",                   // port not a number
      "https://\xE2\x92\x88.example/",  // disallowed in IDNA
      "http://\xD8\xA7"
      "a.example/",  // bidi rule broken
  };
  for (const char* input : cases) EXPECT_FALSE(parse_url(input)) << input;
}

TEST(SupportUrl, KeepsPresentButEmptyQueryAndFragmentApart) {
  const auto bare = parse_url("https://a.example/p");
  const auto marks = parse_url("https://a.example/p?#");
  ASSERT_TRUE(bare && marks);
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_FALSE(bare->fragment.has_value());
  ASSERT_TRUE(marks->query && marks->fragment);
  EXPECT_EQ(*marks->query, "");
  EXPECT_EQ(*marks->fragment, "");
  EXPECT_EQ(marks->href(), "https://a.example/p?#");
}

TEST(SupportUrl, SerialisesComponentsExactly) {
  const auto url = parse_url("HTTPS://us%65r:p@ss@Api.Example:443/a/./b/../c d?q=1 2#f`");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_FALSE(url->port.has_value());  // default port dropped
  EXPECT_EQ(url->pathname(), "/a/c%20d");
  EXPECT_EQ(url->href(), "https://us%65r:p%40ss@api.example/a/c%20d?q=1%202#f%60");

  const auto custom = parse_url("http://127.0.0.1:8080");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->port, 8080);
  EXPECT_EQ(custom->href(), "http://127.0.0.1:8080/");

  const auto opaque = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_EQ(opaque->href(), "mailto:someone@example.com");
}

TEST(SupportUrl, AppendedSegmentsSerialiseUnderTheBase) {
  // The API client builds request URLs by editing path segments of a parsed base.
  auto url = parse_url("https://api.example/api/?v=1#top");
  ASSERT_TRUE(url);
  ASSERT_EQ(url->path.back(), "");
  url->path.back() = "files";
  url->path.push_back("a%20b");
  EXPECT_EQ(url->href(), "https://api.example/api/files/a%20b?v=1#top");
}

}  // namespace
