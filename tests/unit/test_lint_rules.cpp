#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lint/rules.hpp"

namespace {

using mirelo::lint::check_json_file;
using mirelo::lint::check_section_schema;

// "line message" per finding, so a case reads as the report it expects.
std::vector<std::string> schema_findings(std::string_view text) {
  std::vector<std::string> lines;
  for (const auto& d : check_section_schema("sections/s.liquid", text)) {
    EXPECT_EQ(d.severity, "error");
    EXPECT_EQ(d.path, "sections/s.liquid");
    lines.push_back(std::to_string(d.line) + " " + d.message);
  }
  return lines;
}

struct SchemaCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

TEST(LintSchema, ScansSchemaBlocks) {
  const SchemaCase cases[] = {
      {"one valid block", "<div>{{ x }}</div>\n{% schema %}\n{\"name\": \"Hero\"}\n{% endschema %}\n", {}},
      {"error line counts line feeds before the body",
       "a\nb\nc\nd\n{% schema %}\n{\n  \"name\": x\n}\n{% endschema %}",
       {"7 Invalid section schema JSON: expected value at line 3 column 11"}},
      {"dashes and missing spaces name the same tags",
       "{%-schema-%}[1,]{%- \t endschema -%}",
       {"1 Invalid section schema JSON: trailing comma at line 1 column 4"}},
      {"empty body",
       "{% schema %}{% endschema %}",
       {"1 Invalid section schema JSON: EOF while parsing a value at line 1 column 0"}},
      {"endschema first",
       "x\n{% endschema %}\n{% schema %}{}{% endschema %}",
       {"1 endschema without schema"}},
      {"unclosed", "\n\n{% schema %}{\"a\":1}", {"1 Unclosed schema block"}},
      {"two blocks: body findings first, the repeat once at the end",
       "{% schema %}{}{% endschema %}\n{% schema %}[1,]{% endschema %}\n{% schema %}{}{% endschema %}",
       {"2 Invalid section schema JSON: trailing comma at line 1 column 4",
        "1 Multiple section schema blocks"}},
      {"lines stay right from block to block (counted on from the previous block)",
       "{% schema %}[1,]{% endschema %}\n\n"
       "{% schema %}\n{x}{% endschema %}\n"
       "{% schema %}[]\n,{% endschema %}",
       {"1 Invalid section schema JSON: trailing comma at line 1 column 4",
        "4 Invalid section schema JSON: key must be a string at line 2 column 2",
        "6 Invalid section schema JSON: trailing characters at line 2 column 1",
        "1 Multiple section schema blocks"}},
      {"a second opening tag restarts the body",
       "{% schema %}[1,]{% schema %}{}{% endschema %}",
       {"1 Multiple section schema blocks"}},
      {"unclosed and repeated together",
       "{% schema %}{}{% endschema %}{% schema %}",
       {"1 Unclosed schema block", "1 Multiple section schema blocks"}},
      {"an opening without a close ends the scan", "{{ a }}{% if\n{% endschema", {}},
      {"names are case-sensitive and other tags ignored",
       "{% Schema %}{% raw %}{% endschema x %}{% comment %}",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_findings(c.text), c.expected) << c.name;
}

TEST(LintJson, ReportsTheReaderFaultOnItsLine) {
  EXPECT_FALSE(check_json_file("config/settings_data.json", "{\"current\":{}}\n"));

  const auto finding = check_json_file("config/settings_data.json", "{\n  \"current\": {},\n}\n");
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->path, "config/settings_data.json");
  EXPECT_EQ(finding->line, 3u);
  EXPECT_EQ(finding->message, "Invalid JSON: trailing comma at line 3 column 1");

  const auto bom = check_json_file("locales/en.json", "\xEF\xBB\xBF{}");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->line, 1u);
  EXPECT_EQ(bom->message, "Invalid JSON: expected value at line 1 column 1");
}

}  // namespace
