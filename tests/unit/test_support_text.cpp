#include <gtest/gtest.h>

#include <utility>

#include "support/error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

using namespace mirelo::support;

TEST(SupportText, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {{"plain", true},
                        {"caf\xC3\xA9", true},
                        {"\xC0\xAF", false},          // overlong "/"
                        {"\xED\xA0\x80", false},      // surrogate
                        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
                        {"\xE2\x82", false},
                        {"\xF0\x9F\x98\x80", true}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(SupportText, TrimsUnicodeWhitespaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 tok\xC2\x85n\r\n\xC2\x85"), "tok\xC2\x85n");
  EXPECT_EQ(trim_unicode_whitespace(" \t\n"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // BOM is not white space
  EXPECT_EQ(count_scalar_values("caf\xC3\xA9"), 4u);
}

TEST(SupportText, LossyUtf8ReplacesEachMaximalSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xc3\xa9 \xf0\x9f\x98\x80", "plain \xc3\xa9 \xf0\x9f\x98\x80"},
      {"\xff", "\uFFFD"},
      {"a\xc3(", "a\uFFFD("},
      {"\xe2\x82", "\uFFFD"},  // a truncated sequence is one replacement
      {"\xe0\xa0", "\uFFFD"},  // ... also when its second byte is range-limited
      {"\xe0\xa0x", "\uFFFDx"},
      {"\xe0\x80", "\uFFFD\uFFFD"},            // 0x80 cannot follow 0xE0 (overlong)
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates are not UTF-8
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(utf8_lossy(input), expected) << input;
}

// A name from the disk or a server cannot break the one error line or steer the terminal.
TEST(SupportText, OneLineShowsControlsAndRepairsUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"assets/caf\xC3\xA9.css", "assets/caf\xC3\xA9.css"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"\x1B[2Jx\x7F", "\\x1B[2Jx\\x7F"},
      {"\xC2\x9B"
       "1m",
       "\\x9B1m"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(one_line(input), expected) << input;
}

// Names that some file system stores as one (NTFS and exFAT by upper case, Linux's casefold
// and APFS by folding and decomposing) share a key; names that differ otherwise do not.
TEST(SupportText, FoldCaseJoinsNamesThatFileSystemsTakeForOne) {
  const std::pair<std::string, std::string> same[] = {
      {"assets/A.css", "assets/a.css"},
      {"SS.css", "\u00DF.css"},             // ß folds to "ss"
      {"\u1E9E.css", "ss.css"},             // capital sharp s
      {"ff.css", "\uFB00.css"},             // the ligature
      {"K.css", "\u212A.css"},              // Kelvin sign
      {"\u2126", "\u03C9"},                 // ohm sign and omega
      {"caf\u00E9.css", "cafe\u0301.css"},  // é composed and decomposed
      {"I.css", "\u0131.css"},              // dotless i, which upper case makes I
      {"i.css", "\u0131.css"},              // and so meets i: refused where kept apart
      {"\u03A3\u03C3", "\u03C3\u03C2"},     // sigma, final sigma
      {"\u01C4", "\u01C5"},                 // DŽ and its title case
      {"\uFF41.css", "A.css"},              // full-width a
      {"\uAC00.css", "\u1100\u1161.css"},   // Hangul syllable and its letters
      {"a\u200Db.css", "ab.css"},           // a zero-width joiner is ignored
      // Marks in either order, and the Greek iota subscript that folds to a letter.
      {"a\u0301\u0323", "a\u0323\u0301"},
      {"\u1FB3\u0301", "\u03AC\u0345"},
      {"\u1FB4", "\u03B1\u0301\u0399"},
  };
  for (const auto& [first, second] : same)
    EXPECT_EQ(fold_case(first), fold_case(second)) << first << " / " << second;

  const std::pair<std::string, std::string> apart[] = {
      {"a.css", "b.css"},   {"caf\u00E9.css", "cafe.css"}, {"\u65E5.css", "\u6708.css"},
      {"ab.css", "ba.css"}, {"a/b.css", "ab.css"},         {"a.css", "a.css "},
  };
  for (const auto& [first, second] : apart)
    EXPECT_NE(fold_case(first), fold_case(second)) << first << " / " << second;
  EXPECT_EQ(fold_case("assets/x-1_~.css"), "assets/x-1_~.css");
}

TEST(SupportText, SplitHexAndPosition) {
  EXPECT_EQ(split("a..b", '.'), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(split("", '.'), (std::vector<std::string_view>{""}));
  EXPECT_EQ(split("a.", '.'), (std::vector<std::string_view>{"a", ""}));

  EXPECT_EQ(hex_encode(std::string("\x00\x9f\xff", 3), HexCase::lower), "009fff");
  EXPECT_EQ(hex_encode("\xab", HexCase::upper), "AB");
  EXPECT_TRUE(is_hex_digit('F'));
  EXPECT_FALSE(is_hex_digit('g'));
  EXPECT_EQ(hex_digit_value('b') * 16 + hex_digit_value('C'), 0xBCu);

  EXPECT_TRUE(is_control(U'\x7f'));
  EXPECT_TRUE(is_control(U'\x85'));
  EXPECT_FALSE(is_control(U'\xa0'));

  const struct {
    std::size_t offset;
    std::uint64_t line, column;
  } positions[] = {{0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {4, 2, 2}, {9, 2, 7}};  // past the end keeps counting
  for (const auto& p : positions) {
    const auto at = position_of("ab\ncd", p.offset);
    EXPECT_EQ(at.line, p.line) << p.offset;
    EXPECT_EQ(at.column, p.column) << p.offset;
  }
}

TEST(SupportText, ParsesUnsignedDecimal) {
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ULL);
  EXPECT_FALSE(parse_u64("18446744073709551616"));
  EXPECT_FALSE(parse_u64("+1"));
  EXPECT_FALSE(parse_u64(""));
}

TEST(SupportSha256, KnownDigest) {
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 incremental;
  incremental.update("a");
  incremental.update("bc");
  EXPECT_EQ(incremental.finish(), sha256("abc"));
}
