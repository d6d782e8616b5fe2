#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <string>
#include <vector>

#include "helpers/scratch_dir.hpp"
#include "support/sha256.hpp"
#include "workspace/selection.hpp"

using namespace mirelo::workspace;
using mirelo::testing::ScratchDir;

namespace {

std::vector<std::string> keys(const SelectedFileSet& files) {
  std::vector<std::string> out;
  for (const auto& [path, digest] : files) out.push_back(path.str());
  return out;
}

ThemePath theme_path(std::string_view text) {
  return validate_theme_path(text).value();
}

SelectionMatcher matcher_for(const ScratchDir& dir, std::vector<std::string> only = {},
                             std::vector<std::string> ignore = {}) {
  Selection selection;
  selection.path = dir.path();
  selection.only = std::move(only);
  selection.ignore = std::move(ignore);
  auto matcher = build_selection_matcher(selection);
  EXPECT_TRUE(matcher) << matcher.error().display();
  return matcher ? std::move(*matcher) : SelectionMatcher{};
}

std::string scan_error(const std::filesystem::path& root, const SelectionMatcher& matcher) {
  const auto result = scan_theme_directory(root, matcher);
  return result ? "(no error)" : result.error().display();
}

}  // namespace

TEST(WorkspaceSelection, ThemeignoreLines) {
  struct Case {
    std::string themeignore;
    std::vector<std::string> ignored;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"assets/a.css\r\n\r\n   # assets/**\r\n  config/*.json  \r\n",
       {"assets/a.css", "config/x.json"},
       {"assets/b.css", "layout/theme.liquid"}},
      {"\xE3\x80\x80snippets/*.liquid\xC2\xA0\n", {"snippets/x.liquid"}, {"sections/x.liquid"}},
      // No inline comments: the whole line is one pattern.
      {"assets/a.css # old", {"assets/a.css # old"}, {"assets/a.css"}},
      // A byte-order mark is not white space: it stays part of the first pattern.
      {"\xEF\xBB\xBF"
       "assets/a.css\nassets/b.css",
       {"assets/b.css"},
       {"assets/a.css"}},
      {"", {}, {"assets/a.css"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write(".themeignore", c.themeignore);
    const SelectionMatcher matcher = matcher_for(dir);
    for (const auto& path : c.ignored)
      EXPECT_FALSE(is_selected(matcher, path)) << c.themeignore << " / " << path;
    for (const auto& path : c.kept) EXPECT_TRUE(is_selected(matcher, path)) << c.themeignore << " / " << path;
  }
}

TEST(WorkspaceSelection, BuildFailures) {
  const std::string negation = ".themeignore negation is not supported; use --only for inclusion";
  struct Case {
    std::vector<std::string> only;
    std::vector<std::string> ignore;
    const char* themeignore;  // nullptr: no file
    std::string error;
    int line = 0;  // the .themeignore line the error names after it, if any
  };
  const Case cases[] = {
      {{}, {"!x"}, nullptr, negation},
      {{"!x"}, {}, nullptr, negation},
      {{}, {}, "assets/**\n!x\n", negation, 2},
      {{"[z-a]"}, {}, nullptr, "Invalid glob: [z-a]: error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      // The only list is compiled first, then --ignore, then the file; first bad pattern wins.
      {{"ok/**", "{a"},
       {"!x"},
       "[b",
       "Invalid glob: {a: error parsing glob '{a': unclosed alternate group; "
       "missing '}' (maybe escape '{' with '[{]'?)"},
      {{},
       {"a}", "[b"},
       nullptr,
       "Invalid glob: a}: error parsing glob 'a}': unopened alternate group; "
       "missing '{' (maybe escape '}' with '[}]'?)"},
      {{}, {"[x"}, "!y", "Invalid glob: [x: error parsing glob '[x': unclosed character class; missing ']'"},
      // The mark keeps this line from being a comment, so the bad glob in it is compiled.
      {{},
       {},
       "\xEF\xBB\xBF# [z-a]",
       "Invalid glob: \xEF\xBB\xBF# [z-a]: error parsing glob '\xEF\xBB\xBF# [z-a]': "
       "invalid range; 'z' > 'a'",
       1},
      {{}, {}, "assets/\xFF\n", ".themeignore is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.themeignore) dir.write(".themeignore", c.themeignore);
    const auto result = build_selection_matcher({dir.path(), c.only, c.ignore, false});
    ASSERT_FALSE(result) << c.error;
    const std::string location =
        c.line == 0 ? ""
                    : ": line " + std::to_string(c.line) + " of " + (dir.path() / ".themeignore").string();
    EXPECT_EQ(result.error().display(), c.error + location);
  }

  ScratchDir dir;
  dir.mkdir(".themeignore");
  const auto result = build_selection_matcher({dir.path(), {}, {}, false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Is a directory");
}

TEST(WorkspaceSelection, IsSelectedRules) {
  ScratchDir dir;
  auto only_assets = matcher_for(dir, {"assets/**"});
  EXPECT_TRUE(is_selected(only_assets, "assets/img/a.png"));
  EXPECT_FALSE(is_selected(only_assets, "config/a.json"));
  EXPECT_FALSE(is_selected(only_assets, "assets/.DS_Store"));

  auto only_css = matcher_for(dir, {"*.css"});
  EXPECT_FALSE(is_selected(only_css, "assets/a.css"));

  auto ignore = matcher_for(dir, {"assets/**", "layout/*"}, {"assets/img/**"});
  EXPECT_TRUE(is_selected(ignore, "layout/theme.liquid"));
  EXPECT_FALSE(is_selected(ignore, "assets/img/a.png"));

  Selection settings{dir.path(), {}, {}, true};
  auto no_settings = build_selection_matcher(settings);
  ASSERT_TRUE(no_settings);
  EXPECT_FALSE(is_selected(*no_settings, "config/settings_data.json"));
  EXPECT_TRUE(is_selected(*no_settings, "config/settings_schema.json"));
  EXPECT_FALSE(is_selected(*no_settings, "readme.md"));
}

TEST(WorkspaceScan, SelectedFilesHashedInByteOrder) {
  ScratchDir dir;
  dir.write("assets/a.css", "body{}");
  dir.write("assets/B.css", "b");
  dir.write("snippets/deep/er/x.liquid", "x");
  dir.write("assets/node_modules/pkg/index.js", "js");
  dir.write("config/settings_data.json", "{}");
  dir.write("readme.md", "r");
  dir.write(".themeignore", "# nothing\n");
  dir.write("other/x.liquid", "o");
  dir.write("layout", "a plain file named like a theme directory");
  dir.mkdir("blocks");

  const auto all = scan_theme_directory(dir.path(), matcher_for(dir));
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(keys(*all), (std::vector<std::string>{"assets/B.css", "assets/a.css", "config/settings_data.json",
                                                  "snippets/deep/er/x.liquid"}));
  EXPECT_EQ(all->at(theme_path("assets/a.css")), mirelo::support::sha256("body{}"));

  const auto assets = scan_theme_directory(dir.path(), matcher_for(dir, {"assets/**"}));
  ASSERT_TRUE(assets);
  EXPECT_EQ(keys(*assets), (std::vector<std::string>{"assets/B.css", "assets/a.css"}));

  ScratchDir empty;
  const auto none = scan_theme_directory(empty.path(), matcher_for(empty));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(WorkspaceScan, LinksAndHiddenEntries) {
  ScratchDir outside;
  outside.write("real/assets/a.css", "a");

  // Hidden entries are skipped without being examined, even when they are links.
  ScratchDir hidden;
  hidden.write("assets/a.css", "a");
  hidden.symlink(outside / "real", "assets/.link");
  hidden.symlink("/nonexistent", "assets/.dangling");
  hidden.symlink(outside / "real", "assets/.cache/inner-link");
  hidden.symlink(outside / "real", ".git");
  const auto scanned = scan_theme_directory(hidden.path(), matcher_for(hidden));
  ASSERT_TRUE(scanned) << scanned.error().display();
  EXPECT_EQ(keys(*scanned), std::vector<std::string>{"assets/a.css"});

  // A link below a theme directory fails even when excluded, and whether it names a file or a folder.
  ScratchDir linked;
  linked.write("assets/a.css", "a");
  linked.symlink(outside / "real/assets/a.css", "assets/img/link.png");
  EXPECT_EQ(scan_error(linked.path(), matcher_for(linked, {}, {"assets/img/**"})),
            "Theme symlinks are not supported: assets/img/link.png");
  ScratchDir linked_dir;
  linked_dir.symlink(outside / "real", "snippets/dir");
  EXPECT_EQ(scan_error(linked_dir.path(), matcher_for(linked_dir, {"assets/**"})),
            "Theme symlinks are not supported: snippets/dir");

  // A theme directory that is a link fails; a root that is a link is fine.
  ScratchDir theme_dir_link;
  theme_dir_link.symlink(outside / "real/assets", "assets");
  EXPECT_EQ(scan_error(theme_dir_link.path(), matcher_for(theme_dir_link)),
            "Theme directory is a symlink: assets");
  const auto root_link = outside.symlink(outside / "real", "root-link");
  const auto via_link = scan_theme_directory(root_link, matcher_for(outside));
  ASSERT_TRUE(via_link) << via_link.error().display();
  EXPECT_EQ(keys(*via_link), std::vector<std::string>{"assets/a.css"});
}

TEST(WorkspaceScan, Failures) {
  ScratchDir dir;
  const auto matcher = matcher_for(dir);
  const auto file = dir.write("file.txt", "x");
  EXPECT_EQ(scan_error(file, matcher), "Theme path is not a directory: " + file.string());
  EXPECT_EQ(scan_error("no/such/theme", matcher), "Theme path is not a directory: no/such/theme");

  struct Case {
    std::string path;
    std::size_t size;
    std::string error;
  };
  const Case cases[] = {
      {"assets/big.bin", 5'242'881, "File exceeds Zedu's 5 MiB limit: assets/big.bin"},
      {"assets/edge.bin", 5'242'880, ""},
      {"snippets/con.liquid", 1, "Unsafe or nonportable theme path: snippets/con.liquid"},
      {"assets/ab", 1, "File name must have 3\u201364 characters: assets/ab"},
      {"assets/\xFF.css", 1, "Non-UTF-8 filename"},
  };
  for (const auto& c : cases) {
    ScratchDir theme;
    theme.write(c.path, std::string(c.size, 'x'));
    const auto result = scan_theme_directory(theme.path(), matcher_for(theme));
    EXPECT_EQ(result ? std::string() : result.error().display(), c.error) << c.path;
    // Excluded files are never opened or checked (the name test is the exception: it comes first).
    if (!c.error.empty() && c.path != "assets/\xFF.css") {
      EXPECT_TRUE(scan_theme_directory(theme.path(), matcher_for(theme, {}, {c.path}))) << c.path;
    }
  }
}

TEST(WorkspaceScan, FifoIsRefusedWithoutBlocking) {
  ScratchDir dir;
  dir.mkdir("assets");
  ASSERT_EQ(::mkfifo((dir / "assets/pipe.css").c_str(), 0600), 0);
  EXPECT_EQ(scan_error(dir.path(), matcher_for(dir)), "Not a regular file: assets/pipe.css");
  EXPECT_TRUE(scan_theme_directory(dir.path(), matcher_for(dir, {}, {"assets/*.css"})));
}

// A theme file is a theme file whatever its name, even one shaped like the temporary names
// of older versions; the program's own temporary files are hidden, and hidden names never count.
TEST(WorkspaceScan, NamesLikeTemporaryFilesAreThemeFiles) {
  ScratchDir dir;
  for (const char* path : {"assets/notes.mirelo-2024.tmp", "snippets/s.liquid.mirelo-1.tmp",
                           ".mirelo-1-a.css.tmp", "assets/.mirelo-42-a.css.tmp"})
    dir.write(path, "x");
  const auto scanned = scan_theme_directory(dir.path(), matcher_for(dir));
  ASSERT_TRUE(scanned) << scanned.error().display();
  EXPECT_EQ(keys(*scanned),
            (std::vector<std::string>{"assets/notes.mirelo-2024.tmp", "snippets/s.liquid.mirelo-1.tmp"}));
}

// A read or listing failure names what could not be read, after the system's own text.
// Run as an unprivileged user (root reads anything), in a child so the switch stays there.
TEST(WorkspaceScan, ReadFailuresNameTheEntry) {
  ScratchDir dir;
  dir.write("assets/a.css", "a");
  const auto secret = dir.write("assets/secret.css", "s");
  const auto hidden_dir = dir.mkdir("snippets/private");
  for (const auto& path : {dir.path(), dir / "assets", dir / "snippets"}) ::chmod(path.c_str(), 0755);
  ::chmod(secret.c_str(), 0);
  ::chmod(hidden_dir.c_str(), 0);
  const auto matcher = matcher_for(dir, {}, {});
  const auto without_secret = matcher_for(dir, {}, {"assets/secret.css"});
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        const std::string file_error = scan_error(dir.path(), matcher);
        const std::string directory_error = scan_error(dir.path(), without_secret);
        std::fprintf(stderr, "%s\n%s\n", file_error.c_str(), directory_error.c_str());
        const bool named = file_error == "Permission denied: assets/secret.css" &&
                           directory_error == "Permission denied: snippets/private";
        std::_Exit(named ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(WorkspaceScan, LargeFilesHashedWholeAndFirstFailureInWalkOrder) {
  ScratchDir dir;
  std::string large(700 * 1024, 'x');
  for (std::size_t i = 0; i < large.size(); i += 1000) large[i] = static_cast<char>('a' + i % 26);
  dir.write("assets/large.bin", large);
  for (int i = 0; i < 20; ++i)
    dir.write("snippets/s" + std::to_string(100 + i) + ".liquid", std::to_string(i));
  const auto all = scan_theme_directory(dir.path(), matcher_for(dir));
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->at(theme_path("assets/large.bin")), mirelo::support::sha256(large));
  EXPECT_EQ(all->at(theme_path("assets/large.bin")).size, large.size());
  EXPECT_EQ(all->size(), 21u);

  // A file the walk finds earlier fails the scan before a problem the walk meets later,
  // however the reads are spread over threads.
  dir.write("assets/big.bin", std::string(5'242'881, 'x'));
  dir.mkdir("templates");
  ASSERT_EQ(::symlink("nowhere", (dir / "templates/link.json").c_str()), 0);
  EXPECT_EQ(scan_error(dir.path(), matcher_for(dir)), "File exceeds Zedu's 5 MiB limit: assets/big.bin");
  std::filesystem::remove(dir / "assets/big.bin");
  EXPECT_EQ(scan_error(dir.path(), matcher_for(dir)),
            "Theme symlinks are not supported: templates/link.json");
}

// A settled file whose size, times and identity are unchanged keeps the earlier digest; a
// file changed recently, rewritten in place or replaced is read again.
TEST(WorkspaceScan, EarlierScanSparesOnlySettledUnchangedFiles) {
  namespace stdfs = std::filesystem;
  ScratchDir dir;
  const auto an_hour_ago = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"settled", "rewritten", "replaced"}) {
    dir.write(std::string("assets/") + name + ".css", "aaaa");
    stdfs::last_write_time(dir / (std::string("assets/") + name + ".css"), an_hour_ago);
  }
  // Settled means unchanged for two seconds, status changes included.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  dir.write("assets/fresh.css", "aaaa");

  auto previous = scan_theme_directory(dir.path(), matcher_for(dir));
  ASSERT_TRUE(previous) << previous.error().display();
  const auto poison = mirelo::support::sha256("not the content");
  for (auto& [path, file] : *previous) file.digest = poison;

  // Status change times must move on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  dir.write("assets/rewritten.css", "bbbb");
  stdfs::last_write_time(dir / "assets/rewritten.css", an_hour_ago);
  dir.write("staging.css", "cccc");
  stdfs::last_write_time(dir / "staging.css", an_hour_ago);
  stdfs::rename(dir / "staging.css", dir / "assets/replaced.css");

  const auto next = scan_theme_directory(dir.path(), matcher_for(dir), {.previous = &*previous});
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->at(theme_path("assets/settled.css")), poison);
  EXPECT_EQ(next->at(theme_path("assets/fresh.css")), mirelo::support::sha256("aaaa"));
  EXPECT_EQ(next->at(theme_path("assets/rewritten.css")), mirelo::support::sha256("bbbb"));
  EXPECT_EQ(next->at(theme_path("assets/replaced.css")), mirelo::support::sha256("cccc"));
}

// A change that moved no status (a store through a shared mapping, an attribute cache) is
// still seen: over `reread_every` passes each file is read again exactly once, and on the
// other passes its unchanged status spares it, so an idle watcher reads only a share.
TEST(WorkspaceScan, EveryFileIsReadAgainOnOnePassInEvery) {
  ScratchDir dir;
  for (int index = 0; index < 24; ++index) dir.write("assets/f" + std::to_string(index) + ".css", "real");
  auto previous = scan_theme_directory(dir.path(), matcher_for(dir));
  ASSERT_TRUE(previous) << previous.error().display();
  // As if the content had changed behind an unchanged status since the earlier scan.
  const auto stale = mirelo::support::sha256("stale");
  for (auto& [path, file] : *previous) {
    file.digest = stale;
    file.settled = true;
  }
  for (const std::uint64_t every : {1u, 4u}) {
    SCOPED_TRACE(every);
    std::map<std::string, int> reads;
    std::size_t most_in_one_pass = 0;
    for (std::uint64_t pass = 7; pass < 7 + every; ++pass) {
      const auto next = scan_theme_directory(dir.path(), matcher_for(dir),
                                             {.previous = &*previous, .pass = pass, .reread_every = every});
      ASSERT_TRUE(next) << next.error().display();
      std::size_t read_now = 0;
      for (const auto& [path, file] : *next) {
        if (file == stale) continue;
        EXPECT_EQ(file, mirelo::support::sha256("real")) << path.str();
        ++reads[path.str()];
        ++read_now;
      }
      most_in_one_pass = std::max(most_in_one_pass, read_now);
    }
    EXPECT_EQ(reads.size(), previous->size());
    for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << path;
    if (every > 1) {
      EXPECT_LT(most_in_one_pass, previous->size());
    }
  }
  // Without it, the status alone decides, as before.
  const auto trusted = scan_theme_directory(dir.path(), matcher_for(dir), {.previous = &*previous});
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->at(theme_path("assets/f0.css")), stale);
}
