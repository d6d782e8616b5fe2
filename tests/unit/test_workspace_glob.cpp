#include <gtest/gtest.h>

#include <string>

#include "workspace/glob.hpp"

using mirelo::workspace::Glob;

TEST(WorkspaceGlob, MatchesWholePath) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      // "*" and "?" stay inside one component; matching is anchored and case-sensitive.
      {"assets/*.css", "assets/a.css", true},
      {"assets/*.css", "assets/img/a.css", false},
      {"assets/*.css", "assets/a.css.map", false},
      {"*.css", "assets/a.css", false},
      {"*.css", "a.css", true},
      {"Assets/*.css", "assets/a.css", false},
      {"*", "", true},
      {"*/*", "a/b", true},
      {"assets/?.css", "assets/a.css", true},
      {"assets/?.css", "assets/ab.css", false},
      {"a?b", "a/b", false},
      {"assets/caf?.css", "assets/caf\xC3\xA9.css", true},  // one character, two bytes
      // "**" as a whole component.
      {"**/x.liquid", "x.liquid", true},
      {"**/x.liquid", "a/b/x.liquid", true},
      {"**/x.liquid", "ax.liquid", false},
      {"assets/**", "assets/a", true},
      {"assets/**", "assets/a/b/c", true},
      {"assets/**", "assets", false},
      {"assets/**", "assetsx/a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"a/**/**/b", "a/b", true},
      {"**", "a/b/c", true},
      {"assets/img", "assets/img/a.png", false},
      {"assets/img/", "assets/img/a.png", false},
      // Classes: never the separator; "]" first and "-" at an end are literal; braces inside are literal.
      {"[abc].txt", "b.txt", true},
      {"[abc].txt", "d.txt", false},
      {"[a-z]x", "qx", true},
      {"[a-z]x", "Qx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},
      {"a[!b]c", "a/c", false},
      {"a[/]c", "a/c", false},
      {"[]]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[-a]", "-", true},
      {"[a-c-e]", "d", false},
      {"[a-c-e]", "-", true},
      {"[{]", "{", true},
      {"[}]x", "}x", true},
      {"[,*?]", "*", true},
      {"[,*?]", "a", false},
      {"[\xC3\xA0-\xC3\xBC]", "\xC3\xA9", true},
      // Alternates: nested, empty alternatives dropped, "," literal outside a group.
      {"{a,b}.css", "b.css", true},
      {"{a,b}.css", "c.css", false},
      {"{a,{b,c}d}", "cd", true},
      {"{a,{b,c}d}", "b", false},
      {"x{,y}z", "xz", false},
      {"x{,y}z", "xyz", true},
      {"x{y,}z", "xz", false},
      {"x{}z", "xz", true},
      {"x{,{},}z", "xz", true},
      {"{assets/**,config/*.json}", "config/a.json", true},
      {"{assets/**,config/*.json}", "assets/x/y.png", true},
      {"{assets/**,config/*.json}", "config/x/a.json", false},
      {"{**/a,b}", "x/y/a", true},
      {"a,b", "a,b", true},
      // A backslash is a separator.
      {"assets\\*.css", "assets/a.css", true},
      {"**\\x.liquid", "a/x.liquid", true},
      {"a\\**", "a/b/c", true},
      // Bytes that are not UTF-8 match only themselves.
      {"a\xFF", "a\xFF", true},
      {"a\xFF", "a\xC3\xBF", false},
      {"a?", "a\xFF", true},
  };
  for (const auto& c : cases) {
    const auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error().display();
    EXPECT_EQ(glob->matches(c.path), c.match) << c.pattern << " vs " << c.path;
  }
}

TEST(WorkspaceGlob, Diagnostics) {
  const std::string star = "invalid use of **; must be one path component";
  const std::string unclosed_class = "unclosed character class; missing ']'";
  const std::string unopened = "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
  const std::string unclosed_group = "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
  struct Case {
    std::string pattern;
    std::string reason;
  };
  const Case cases[] = {
      {"a**", star},
      {"**a", star},
      {"a/**b", star},
      {"***", star},
      {"x{a**,b}", star},
      {"a,**", star},  // "," is a separator only inside a group
      {"[abc", unclosed_class},
      {"[", unclosed_class},
      {"[]", unclosed_class},
      {"[!]", unclosed_class},
      {"[a-", unclosed_class},
      {"{[}", unclosed_class},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"[\xC3\xA9-a]", "invalid range; '\xC3\xA9' > 'a'"},
      {"[x\\-a]", ""},  // "\" as separator sorts below "a": a valid range
      {"a}", unopened},
      {"}{", unopened},
      {"{a", unclosed_group},
      {"{a,{b}", unclosed_group},
      // Accepted forms at group edges.
      {"{**,x}", ""},
      {"{x,**}/a", ""},
      {"{a/**}", ""},
  };
  for (const auto& c : cases) {
    const auto glob = Glob::compile(c.pattern);
    if (c.reason.empty()) {
      EXPECT_TRUE(glob) << c.pattern << ": " << glob.error().display();
    } else {
      ASSERT_FALSE(glob) << c.pattern;
      EXPECT_EQ(glob.error().display(), "error parsing glob '" + c.pattern + "': " + c.reason);
    }
  }
}

// These finish only if matching is polynomial and compiling does not recurse per group.
TEST(WorkspaceGlob, PathologicalInputsStayTractable) {
  std::string path;
  for (int i = 0; i < 30; ++i) path += "aaaa/";
  path += std::string(20000, 'a');
  const auto glob = Glob::compile("**/**/**/*a*a*a*a*a*b");
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches(path));
  EXPECT_TRUE(glob->matches(path + "b"));

  const int depth = 200000;
  const auto nested = Glob::compile(std::string(depth, '{') + "a" + std::string(depth, '}'));
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->matches("a"));
  EXPECT_FALSE(nested->matches("aa"));
}
