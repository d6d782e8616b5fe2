/*
 * Tests read_json, which parses text into an nlohmann::json value under options for nesting depth
 * and repeated members, and check_json, which scans the same text without keeping a value and
 * returns a fault only when there is one. Faults are compared through describe(), whose text gives
 * the reason and a line and column, so each test pins both the wording and where the fault was
 * found. Further tests cover the nesting limit shared by arrays and objects, refusal of repeated
 * members, which number kind each literal becomes, and string decoding.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/json_read.hpp"

namespace {

using mirelo::support::DuplicateMembers;
using mirelo::support::JsonReadOptions;
using mirelo::support::read_json;
using nlohmann::json;

// Success and failure fold into one string, so an input that is wrongly accepted shows up as
// "accepted: " plus its dump instead of passing unnoticed.
std::string describe_failure(std::string_view text, JsonReadOptions options = {}) {
  auto result = read_json(text, options);
  if (result) return "accepted: " + result->dump();
  return result.error().describe();
}

struct ErrorCase {
  std::string input;
  std::string expected;
};

// Every reason text, and the position convention: the column is the number of bytes
// consumed on the current line when the fault is seen.
TEST(SupportJsonRead, DescribesEveryFaultWithItsPosition) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru e", "expected ident at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1x]", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[\"ok\", \"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 12"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"{\"current\":{}}\n}", "trailing characters at line 2 column 1"},
      {"1 \xFF", "trailing characters at line 1 column 3"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  // check_json yields a fault only on failure, so an empty result is written as "accepted" and
  // compared against the same expected text.
  for (const auto& c : cases) {
    EXPECT_EQ(describe_failure(c.input), c.expected) << "input: " << c.input;
    // The checker that keeps nothing finds the same fault at the same place.
    const auto checked = mirelo::support::check_json(c.input);
    EXPECT_EQ(checked ? checked->describe() : "accepted", c.expected) << "input: " << c.input;
  }
}

// Each text read_json accepts, including a repeated member under default options, gets no fault
// from check_json. Its second argument acts as the depth limit, so 2 refuses "[[1]]" at column 2,
// just as depth_limit does.
TEST(SupportJsonRead, CheckingAcceptsWhatReadingAccepts) {
  for (const std::string text :
       {"[1, {\"a\": [true, null, \"x\"]}, -2.5e3]", "{\"a\":1,\"a\":2}", "  \"\\u00e9\" "}) {
    EXPECT_TRUE(read_json(text)) << text;
    EXPECT_FALSE(mirelo::support::check_json(text)) << text;
  }
  EXPECT_EQ(mirelo::support::check_json("[[1]]", 2)->describe(),
            "recursion limit exceeded at line 1 column 2");
}

TEST(SupportJsonRead, NestingLimitCountsArraysAndObjectsTogether) {
  // 127 nested arrays are the deepest accepted; the 128th fails, as in the fault table.
  const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_json(deepest_allowed));

  std::string mixed;
  // Each 6-byte "[{\"k\":" opens two levels, so level 128 is the '{' of the 64th repeat, at byte
  // 63 * 6 + 2 = 380.
  for (int i = 0; i < 64; ++i) mixed += "[{\"k\":";
  EXPECT_EQ(describe_failure(mixed), "recursion limit exceeded at line 1 column 380");

  // A depth limit of 2 admits one array holding a number but not an array inside an array.
  JsonReadOptions shallow;
  shallow.depth_limit = 2;
  EXPECT_TRUE(read_json("[1]", shallow));
  EXPECT_EQ(describe_failure("[[1]]", shallow), "recursion limit exceeded at line 1 column 2");
}

TEST(SupportJsonRead, RepeatedMembersAreRefusedOnRequestAtAnyDepth) {
  auto allowed = read_json(R"({"a":1,"a":2})");
  ASSERT_TRUE(allowed);
  EXPECT_EQ(*allowed, json({{"a", 2}}));

  JsonReadOptions strict;
  strict.duplicates = DuplicateMembers::refuse;
  EXPECT_EQ(describe_failure(R"({"a":1,"a":2})", strict), "duplicate field `a` at line 1 column 10");
  EXPECT_EQ(describe_failure("[{\"x\":{\"p\":1,\n\"p\":2}}]", strict),
            "duplicate field `p` at line 2 column 3");
  // Equal names in different objects are not repeats.
  EXPECT_TRUE(read_json(R"([{"a":1},{"a":2,"b":{"a":3}}])", strict));
}

// Non-negative integers up to UINT64_MAX stay unsigned and negatives down to INT64_MIN stay
// signed. Anything beyond those bounds, anything with a fraction or exponent, and "-0" become
// floating point.
TEST(SupportJsonRead, NumbersKeepTheirKind) {
  struct NumberCase {
    const char* input;
    json::value_t kind;
  };
  const NumberCase cases[] = {
      {"0", json::value_t::number_unsigned},
      {"18446744073709551615", json::value_t::number_unsigned},
      {"18446744073709551616", json::value_t::number_float},
      {"-1", json::value_t::number_integer},
      {"-9223372036854775808", json::value_t::number_integer},
      {"-9223372036854775809", json::value_t::number_float},
      {"1.5", json::value_t::number_float},
      {"1E2", json::value_t::number_float},
      {"-0", json::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto value = read_json(c.input);
    ASSERT_TRUE(value) << c.input;
    EXPECT_EQ(value->type(), c.kind) << c.input;
  }
  EXPECT_EQ(read_json("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(read_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  EXPECT_DOUBLE_EQ(read_json("18446744073709551616")->get<double>(), 18446744073709551616.0);
  EXPECT_DOUBLE_EQ(read_json("-12.5e-1")->get<double>(), -1.25);
  EXPECT_DOUBLE_EQ(read_json("0.1")->get<double>(), 0.1);
  EXPECT_TRUE(std::signbit(read_json("-0")->get<double>()));
  // Values too small to represent, or with huge negative exponents, are zero rather than errors.
  EXPECT_EQ(read_json("1e-400")->get<double>(), 0.0);
  // A huge negative exponent underflows to 0.0, and a zero mantissa with a huge exponent is 0.0
  // rather than out of range.
  EXPECT_EQ(*read_json("[1e-99999999999,0e99999999999]"), json::parse("[0.0,0.0]"));
}

TEST(SupportJsonRead, DecodesStringsAndAcceptsSurroundingWhitespace) {
  auto value = read_json(
      " \t\r\n[\"\\ud83d\\ude00\", \"caf\xC3\xA9\", \"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"\\u0000\"]\n");
  ASSERT_TRUE(value) << value.error().describe();
  EXPECT_EQ((*value)[0], "\xF0\x9F\x98\x80");
  EXPECT_EQ((*value)[1], "caf\xC3\xA9");
  EXPECT_EQ((*value)[2], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*value)[3], std::string(1, '\0'));
  // The two objects compare equal although the members are written in a different order.
  EXPECT_EQ(*read_json(R"({"b":[true,false,null],"a":{}})"),
            json({{"a", json::object()}, {"b", {true, false, nullptr}}}));
}

}  // namespace
