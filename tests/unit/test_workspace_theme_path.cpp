/*
 * Exercises the theme-path rules table by table: validate_theme_path sorts rejections into a
 * whole-text class and a per-component class and must report the earlier one, check_file_limits
 * weighs the name before the size, and is_theme_file_path judges only the folder shape. The list
 * checks look for a file sitting where another path needs a folder, and for names that differ only
 * by case or Unicode form. The helpers turn texts into ThemePath values and back so whole result
 * lists compare as strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "workspace/theme_path.hpp"

using namespace mirelo::workspace;

namespace {

// An empty expected error marks a path that must be accepted; the loop below tests only its first
// character.
constexpr const char* kOk = "";
// The two rejection messages: the first for faults in the text as a whole, the second for a
// component that is empty, a dot name, ends in a dot or space, holds a forbidden character or
// control, or is a reserved device name.
constexpr const char* kUnsafe = "Unsafe theme path";
constexpr const char* kNonportable = "Unsafe or nonportable theme path";

// Dereferences each result without checking it, so every text passed in must be one
// validate_theme_path accepts.
std::vector<ThemePath> theme_paths(const std::vector<std::string>& texts) {
  std::vector<ThemePath> paths;
  for (const std::string& text : texts) paths.push_back(*validate_theme_path(text));
  return paths;
}

std::vector<std::pair<std::string, std::string>> texts_of(
    const std::vector<std::pair<ThemePath, ThemePath>>& pairs) {
  std::vector<std::pair<std::string, std::string>> texts;
  // Pairs become plain strings so EXPECT_EQ can compare them with a literal list and print both
  // sides on failure.
  for (const auto& [first, second] : pairs) texts.emplace_back(first.str(), second.str());
  return texts;
}

// case_only_differences of the texts as theme paths, the pairs as texts.
std::vector<std::pair<std::string, std::string>> case_pairs(const std::vector<std::string>& texts) {
  return texts_of(case_only_differences(theme_paths(texts)));
}

}  // namespace

// Each table section is grouped by the phase expected to reject it; a path with faults in both
// phases must get the whole-text message.
TEST(WorkspaceThemePath, ValidatesInPhaseOrder) {
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      // Whole-text tests.
      {"", kUnsafe},
      {"/layout/theme.liquid", kUnsafe},
      {"assets\\a.css", kUnsafe},
      {"C:/theme/a.css", kUnsafe},
      {"assets/a:b.css", kUnsafe},
      {"assets/a\nb.css", kUnsafe},
      {"assets/a\rb.css", kUnsafe},
      {std::string("assets/a\0b.css", 14), kUnsafe},
      {"assets/\xFF.css", kUnsafe},  // not UTF-8 at all
      {"assets\\//a.css", kUnsafe},  // the whole-text test runs before the empty component
      // Component tests.
      {"assets//a.css", kNonportable},
      {"assets/a.css/", kNonportable},
      {"assets/./a.css", kNonportable},
      {"assets/../a.css", kNonportable},
      {"..", kNonportable},
      {"assets/a.", kNonportable},
      {"assets/a ", kNonportable},
      {"assets. /a.css", kNonportable},
      {"snippets/a?b.liquid", kNonportable},
      {"snippets/a*b.liquid", kNonportable},
      {"snippets/<a>.liquid", kNonportable},
      {"snippets/a|b.liquid", kNonportable},
      {"snippets/a\"b.liquid", kNonportable},
      {"assets/a\tb.css", kNonportable},
      {"assets/a\x7F.css", kNonportable},
      {"assets/a\xC2\x85.css", kNonportable},  // U+0085 is a C1 control
      {"snippets/COM1.liquid", kNonportable},
      {"snippets/nul", kNonportable},
      {"snippets/con.liquid", kNonportable},
      {"snippets/Con", kNonportable},
      {"assets/aux.json.bak", kNonportable},
      {"assets/lpt9.css", kNonportable},
      {"prn/a.liquid", kNonportable},
      // Accepted.
      {"snippets/com0.liquid", kOk},
      {"snippets/nullable.liquid", kOk},
      {"snippets/comics.liquid", kOk},
      {"snippets/console.liquid", kOk},
      {"assets/com10.css", kOk},
      {"assets/.con", kOk},
      {"assets/caf\xC3\xA9.css", kOk},
      {"assets/a\xC2\xA0"
       "b.css",
       kOk},  // U+00A0 is not a control character
      {"layout/theme.liquid", kOk},
      {"readme", kOk},
  };
  for (const auto& c : cases) {
    const auto result = validate_theme_path(c.path);
    if (*c.error == '\0') {
      // Accepted paths must round-trip: str() gives back the text unchanged, and local() equals
      // the UTF-8 conversion with preferred separators, so on Windows each '/' becomes a
      // backslash, and stays relative.
      ASSERT_TRUE(result) << c.path << ": " << result.error().display();
      EXPECT_EQ(result->str(), c.path);
      EXPECT_EQ(result->local(), mirelo::platform::path_from_utf8(c.path).make_preferred());
      EXPECT_TRUE(result->local().is_relative());
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().display(), c.error) << c.path;
    }
  }
}

// Names must have 3 to 64 characters counted in scalar values, not bytes, so 64 two-byte
// characters (128 bytes) pass and 65 fail; only the last component counts. The size limit includes
// 5 MiB = 5 × 1024 × 1024 = 5,242,880 bytes, and when both limits fail the name error wins.
TEST(WorkspaceThemePath, FileLimitsNameFirstThenSize) {
  const std::string name64(64, 'n');
  std::string wide64;
  for (int i = 0; i < 64; ++i) wide64 += "\xC3\xA9";  // 64 scalar values, 128 bytes
  struct Case {
    std::string path;
    std::uint64_t size;
    std::string error;
  };
  const Case cases[] = {
      {"assets/abc", 0, ""},
      {"assets/ab", 0, "File name must have 3\u201364 characters: assets/ab"},
      {"assets/" + name64, 0, ""},
      {"assets/" + name64 + "n", 0, "File name must have 3\u201364 characters: assets/" + name64 + "n"},
      {"assets/" + wide64, 0, ""},
      {"assets/" + wide64 + "\xC3\xA9", 0,
       "File name must have 3\u201364 characters: assets/" + wide64 + "\xC3\xA9"},
      {"a\xC3\xA9/xy", 0,
       "File name must have 3\u201364 characters: a\xC3\xA9/xy"},  // only the last component counts
      {"abc", 0, ""},
      {"assets/big.bin", 5'242'880, ""},
      {"assets/big.bin", 5'242'881, "File exceeds Zedu's 5 MiB limit: assets/big.bin"},
      {"assets/ab", 5'242'881, "File name must have 3\u201364 characters: assets/ab"},
  };
  for (const auto& c : cases) {
    const auto result = check_file_limits(c.path, c.size);
    // A passing result maps to the empty string, so an empty expected error means both limits are
    // met.
    EXPECT_EQ(result ? std::string() : result.error().display(), c.error) << c.path << " " << c.size;
  }
}

// Per these cases a theme file needs a known lower-case top folder plus at least one more
// component, and no component that starts with a dot or is exactly node_modules; a name merely
// beginning with node_modules still counts.
TEST(WorkspaceThemePath, ThemeFileShape) {
  struct Case {
    const char* path;
    bool theme_file;
  };
  const Case cases[] = {
      {"theme.liquid", false},
      {"assets", false},
      {"Assets/a.css", false},
      {"assets/.DS_Store", false},
      {"assets/img/.cache/a.png", false},
      {"assets/node_modules/x.js", false},
      {"other/x.liquid", false},
      {".git/config", false},
      {"blocks/x.liquid", true},
      {"lists/x.liquid", true},
      {"assets/img/a.png", true},
      {"config/settings_data.json", true},
      {"assets/node_modules.js", true},
      {"assets//a.css", true},  // shape only; validation is separate
  };
  for (const auto& c : cases) EXPECT_EQ(is_theme_file_path(c.path), c.theme_file) << c.path;
}

// A clash needs the file's name continued by '/': a.css.map and a.cssx/b.css sit beside
// assets/a.css without conflict, and the message names the file first, then the deeper path.
TEST(WorkspaceThemePath, FileAndDirectoryClash) {
  struct Case {
    std::vector<std::string> paths;  // sorted, as the remote list is
    std::string outcome;
  };
  const Case cases[] = {
      {{}, "ok"},
      {{"assets/a.css", "assets/a.css.map", "assets/a.cssx/b.css"}, "ok"},
      {{"assets/a.css", "assets/a.css/b.css"},
       "File and directory share a path: assets/a.css and assets/a.css/b.css"},
      // Not neighbours once sorted: "-" sorts between the file and its would-be folder.
      {{"assets/a.css", "assets/a.css-x", "assets/a.css/deep/b.css"},
       "File and directory share a path: assets/a.css and assets/a.css/deep/b.css"},
      {{"snippets/x/y.liquid", "snippets/x/y.liquid/z/w.liquid"},
       "File and directory share a path: snippets/x/y.liquid and snippets/x/y.liquid/z/w.liquid"},
  };
  for (const auto& c : cases) {
    // theme_paths dereferences each validation, so every listed path must be a valid theme path.
    const auto status = check_no_file_directory_clash(theme_paths(c.paths));
    EXPECT_EQ(status ? "ok" : status.error().display(), c.outcome);
  }
}

// Paths a file system that ignores case would take for one, in list order; paths that merely
// look alike (another letter, another folder, a letter without case) are not paired.
TEST(WorkspaceThemePath, CaseOnlyDifferences) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Pairs come out in the order of their later member, each paired with the earliest path it
  // matches: a pairs with A before b pairs with B.
  EXPECT_EQ(case_pairs({"assets/A.css", "assets/B.css", "assets/a.css", "assets/b.css"}),
            (Pairs{{"assets/A.css", "assets/a.css"}, {"assets/B.css", "assets/b.css"}}));
  // Three spellings of one folder give two pairs, both anchored on the first spelling; Img and img
  // are not paired with each other.
  EXPECT_EQ(case_pairs({"assets/IMG/x.png", "assets/Img/x.png", "assets/img/x.png"}),
            (Pairs{{"assets/IMG/x.png", "assets/Img/x.png"}, {"assets/IMG/x.png", "assets/img/x.png"}}));
  EXPECT_EQ(case_pairs({"snippets/\xC3\x84.liquid", "snippets/\xC3\xA4.liquid"}),
            (Pairs{{"snippets/\xC3\x84.liquid", "snippets/\xC3\xA4.liquid"}}));
  // Beyond simple upper case: folding and Unicode form, as the other file systems that fold see names.
  EXPECT_EQ(case_pairs({"assets/K.css", "assets/SS.css", "assets/caf\u00E9.css", "assets/cafe\u0301.css",
                        "assets/ff.css", "assets/\u00DF.css", "assets/\u212A.css", "assets/\uFB00.css"}),
            (Pairs{{"assets/caf\u00E9.css", "assets/cafe\u0301.css"},
                   {"assets/SS.css", "assets/\u00DF.css"},
                   {"assets/K.css", "assets/\u212A.css"},
                   {"assets/ff.css", "assets/\uFB00.css"}}));
  // Identical paths are not reported, nor are paths differing in a letter, in folder depth, or
  // only in characters without case.
  EXPECT_EQ(case_pairs({"assets/a.css", "assets/a.css", "assets/a.csv", "assets/x/a.css",
                        "assets/\xE6\x97\xA5.css", "assets/1.css"}),
            Pairs{});
}
