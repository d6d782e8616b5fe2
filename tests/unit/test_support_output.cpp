#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/output.hpp"

using mirelo::support::emit_result;
using mirelo::support::JsonValue;
using mirelo::support::to_compact_json;
using mirelo::support::to_pretty_json;

TEST(SupportOutput, StringEscaping) {
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
      {"assets/app.js", R"("assets/app.js")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {" ", R"(" ")"},
      // Bytes that are not UTF-8 must not abort the writer.
      {"a\xff", "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact_json(JsonValue(c.raw)), c.written) << c.written;
    EXPECT_EQ(to_compact_json(JsonValue::object({{c.raw, 1}})), "{" + c.written + ":1}");
  }
}

TEST(SupportOutput, CompactScalarsAndContainers) {
  struct Case {
    JsonValue value;
    std::string written;
  };
  const Case cases[] = {
      {JsonValue(true), "true"},
      {JsonValue(false), "false"},
      {JsonValue(nullptr), "null"},
      {JsonValue(-42), "-42"},
      {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {JsonValue::array(), "[]"},
      {JsonValue::object(), "{}"},
      {JsonValue::array({1, "x", JsonValue::array(), JsonValue::object()}), R"([1,"x",[],{}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact_json(c.value), c.written);
}

TEST(SupportOutput, KeysFollowByteOrderNotInsertionOrder) {
  JsonValue result = JsonValue::object();
  result["files"] = JsonValue::array({"b", "a"});
  result["dry_run"] = true;
  result["command"] = "pull";
  result["dry_run"] = false;  // replaces, keeps one member
  EXPECT_EQ(to_compact_json(result), R"({"command":"pull","dry_run":false,"files":["b","a"]})");

  // Upper case before "_" before lower case before any non-ASCII byte.
  JsonValue keys = JsonValue::object();
  for (const char* key : {"\xC3\xA9", "b", "_", "a_b", "Z", "a"}) keys[key] = 0;
  EXPECT_EQ(to_compact_json(keys), "{\"Z\":0,\"_\":0,\"a\":0,\"a_b\":0,\"b\":0,\"\xC3\xA9\":0}");
}

TEST(SupportOutput, PrettyLayout) {
  JsonValue diff = JsonValue::object();
  diff["remote_only"] = JsonValue::array();
  diff["changed"] = JsonValue::array({"a\"b", "c"});
  diff["local_only"] = JsonValue::array({"templates/\xC3\xA9.liquid"});
  diff["nested"] = JsonValue::object({{"k", nullptr}, {"e", JsonValue::object()}});
  EXPECT_EQ(to_pretty_json(diff),
            "{\n"
            "  \"changed\": [\n"
            "    \"a\\\"b\",\n"
            "    \"c\"\n"
            "  ],\n"
            "  \"local_only\": [\n"
            "    \"templates/\xC3\xA9.liquid\"\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"e\": {},\n"
            "    \"k\": null\n"
            "  },\n"
            "  \"remote_only\": []\n"
            "}");
  EXPECT_EQ(to_pretty_json(JsonValue::object()), "{}");
}

TEST(SupportOutput, EmitResultWritesOneLinePerResult) {
  JsonValue value = JsonValue::object();
  value["preview_url"] = "https://p.example/a b";
  value["count"] = 2;

  testing::internal::CaptureStdout();
  ASSERT_TRUE(emit_result(true, value, "ignored text"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{\"count\":2,\"preview_url\":\"https://p.example/a b\"}\n");

  testing::internal::CaptureStdout();
  ASSERT_TRUE(emit_result(false, value, "line one\nline two"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "line one\nline two\n");
}
