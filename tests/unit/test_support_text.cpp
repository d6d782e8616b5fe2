#include <gtest/gtest.h>

#include "support/error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

using namespace mirelo::support;

TEST(SupportText, Utf8Validation) {
  struct Case { std::string bytes; bool valid; };
  const Case cases[] = {
      {"plain", true}, {"caf\xC3\xA9", true}, {"\xC0\xAF", false},       // overlong "/"
      {"\xED\xA0\x80", false},                                             // surrogate
      {"\xF4\x90\x80\x80", false},                                         // above U+10FFFF
      {"\xE2\x82", false}, {"\xF0\x9F\x98\x80", true}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(SupportText, TrimsUnicodeWhitespaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 tok\xC2\x85n\r\n\xC2\x85"), "tok\xC2\x85n");
  EXPECT_EQ(trim_unicode_whitespace(" \t\n"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // BOM is not white space
  EXPECT_EQ(count_scalar_values("caf\xC3\xA9"), 4u);
}

TEST(SupportText, ParsesUnsignedDecimal) {
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ULL);
  EXPECT_FALSE(parse_u64("18446744073709551616"));
  EXPECT_FALSE(parse_u64("+1"));
  EXPECT_FALSE(parse_u64(""));
}

TEST(SupportError, DisplayJoinsCauseChain) {
  const Error error("Cannot read config a.toml", Error("outer", Error("No such file or directory")));
  EXPECT_EQ(error.display(), "Cannot read config a.toml: outer: No such file or directory");
}

TEST(SupportSha256, KnownDigest) {
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 incremental;
  incremental.update("a");
  incremental.update("bc");
  EXPECT_EQ(incremental.finish(), sha256("abc"));
}
