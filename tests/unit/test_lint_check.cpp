#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "helpers/scratch_dir.hpp"
#include "lint/check.hpp"

namespace {

namespace fs = std::filesystem;
using mirelo::lint::collect_diagnostics;
using mirelo::workspace::Selection;

class LintCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    selection_.path = root_;
  }

  void write(const std::string& path, const std::string& bytes) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::binary) << bytes;
  }

  // "path:line message" per finding, in report order.
  std::vector<std::string> findings() {
    auto result = collect_diagnostics(selection_);
    EXPECT_TRUE(result) << result.error().display();
    std::vector<std::string> lines;
    if (result)
      for (const auto& d : *result) lines.push_back(d.path + ":" + std::to_string(d.line) + " " + d.message);
    return lines;
  }

  mirelo::testing::ScratchDir scratch_;
  fs::path root_;
  Selection selection_;
};

TEST_F(LintCheck, ValidThemeHasNoFindings) {
  write("layout/theme.liquid", "{{ content_for_layout }}\n");
  write("config/settings_data.json", "{\"current\":{}}\n");
  write("sections/hero.liquid", "<h1></h1>\n{% schema %}{\"name\":\"Hero\"}{% endschema %}\n");
  write("README.md", "{ not json");
  EXPECT_EQ(findings(), std::vector<std::string>{});
}

TEST_F(LintCheck, ReportsLayoutFirstThenByPathInTextOrder) {
  write("templates/index.json", "{} x");
  write("sections/b.liquid", "{% schema %}\n[1,]{% endschema %}{% schema %}");
  write("sections/nested/a.liquid", "{% endschema %}");
  write("config/settings_data.json", "{\"current\":{},}");
  write("assets/data.json.liquid", "{");
  EXPECT_EQ(findings(),
            (std::vector<std::string>{
                "layout/theme.liquid:1 Missing required layout",
                "config/settings_data.json:1 Invalid JSON: trailing comma at line 1 column 15",
                "sections/b.liquid:2 Invalid section schema JSON: trailing comma at line 2 column 4",
                "sections/b.liquid:1 Unclosed schema block",
                "sections/b.liquid:1 Multiple section schema blocks",
                "sections/nested/a.liquid:1 endschema without schema",
                "templates/index.json:1 Invalid JSON: trailing characters at line 1 column 4",
            }));
}

TEST_F(LintCheck, LayoutIsRequiredWhateverTheSelection) {
  fs::create_directories(root_ / "layout/theme.liquid");  // a directory is not the layout
  write("sections/a.liquid", "");
  selection_.only = {"sections/**"};
  EXPECT_EQ(findings(), std::vector<std::string>{"layout/theme.liquid:1 Missing required layout"});
}

TEST_F(LintCheck, ParsesOnlySelectedLowerCaseJsonFiles) {
  write("layout/theme.liquid", "");
  write("config/settings_data.json", "{");
  write("config/settings.JSON", "{");
  write("locales/de.json", "{");
  write("locales/en.json", "\xEF\xBB\xBF{}");
  write("locales/fr.json", "[\"caf\xE9\"]");
  selection_.ignore_settings = true;
  selection_.ignore = {"locales/de.*"};
  EXPECT_EQ(findings(), (std::vector<std::string>{
                            "locales/en.json:1 Invalid JSON: expected value at line 1 column 1",
                            "locales/fr.json:1 Invalid JSON: invalid unicode code point at line 1 column 7",
                        }));
}

TEST_F(LintCheck, SectionThatIsNotUtf8FailsTheCommand) {
  write("layout/theme.liquid", "");
  write("sections/bad.liquid", "caf\xE9 {% schema %}{}{% endschema %}");
  auto result = collect_diagnostics(selection_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "sections/bad.liquid is not valid UTF-8");
}

}  // namespace
