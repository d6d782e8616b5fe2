// Locating theme files below a theme root: the root's own rules, and no link on the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "helpers/scratch_dir.hpp"
#include "workspace/local_theme.hpp"
#include "workspace/theme_root.hpp"

using namespace mirelo::workspace;
using mirelo::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

std::string error_of(const mirelo::support::Result<fs::path>& result) {
  return result ? "(resolved " + result->string() + ")" : result.error().display();
}

// As a command locates a file: the text is parsed, then found below the located root.
mirelo::support::Result<fs::path> resolve_theme_file(const fs::path& root, std::string_view text) {
  TRY_ASSIGN(path, validate_theme_path(text));
  return LocalTheme::whole(root).destination(path);
}

}  // namespace

TEST(WorkspaceThemeRoot, ResolvedRootIsCanonicalAncestorPlusMissingParts) {
  ScratchDir dir;
  dir.mkdir("real");
  dir.symlink(dir / "real", "up-link");

  // Missing components are kept; a link among the ancestors is resolved, not refused.
  const auto missing = resolve_theme_file(dir / "up-link/new/theme/", "assets/a.css");
  ASSERT_TRUE(missing) << error_of(missing);
  EXPECT_EQ(*missing, dir / "real/new/theme/assets/a.css");

  // A relative root is taken from the current directory; nothing is created.
  const std::string relative = "mirelo-missing-" + std::to_string(::getpid());
  const auto from_cwd = resolve_theme_file(fs::path(relative) / "." / "theme", "layout/theme.liquid");
  ASSERT_TRUE(from_cwd) << error_of(from_cwd);
  EXPECT_EQ(*from_cwd, fs::canonical(fs::current_path()) / relative / "theme/layout/theme.liquid");
  EXPECT_FALSE(fs::exists(relative));
}

TEST(WorkspaceThemeRoot, Refusals) {
  ScratchDir dir;
  dir.write("theme/assets/real.css", "");
  dir.symlink(dir / "theme", "root-link");
  dir.symlink(dir / "theme/assets", "linked/assets");
  dir.symlink(dir / "theme/assets/real.css", "theme/assets/link.css");
  struct Case {
    fs::path root;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"../theme", "assets/a.css", "Destination path cannot contain '..'"},
      {dir / "theme/../theme", "assets/a.css", "Destination path cannot contain '..'"},
      {dir / "root-link", "assets/a.css", "Theme root cannot be a symlink"},
      {dir / "root-link/", "assets/a.css", "Theme root cannot be a symlink"},
      {dir / "linked", "assets/a.css",
       "Refusing to write through a symlink: " + (dir / "linked/assets").string()},
      {dir / "theme", "assets/link.css",
       "Refusing to write through a symlink: " + (dir / "theme/assets/link.css").string()},
      {dir / "theme", "snippets/con.liquid", "Unsafe or nonportable theme path"},
      {"../theme", "/abs", "Unsafe theme path"},  // the theme path is checked before the root
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(resolve_theme_file(c.root, c.path)), c.error) << c.root;
}

// A file where the theme path needs a folder is found before anything is written.
TEST(WorkspaceThemeRoot, FileWhereAFolderIsNeeded) {
  ScratchDir dir;
  dir.write("theme/assets/a.css", "file");
  EXPECT_EQ(error_of(resolve_theme_file(dir / "theme", "assets/a.css/b.css")),
            "Not a directory: " + (dir / "theme/assets/a.css").string());
  EXPECT_EQ(error_of(resolve_theme_file(dir / "theme", "assets/a.css")),
            "(resolved " + (dir / "theme/assets/a.css").string() + ")");
}
