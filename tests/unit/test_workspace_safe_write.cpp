#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <string>

#include "test_scratch.hpp"
#include "workspace/safe_write.hpp"

using namespace mirelo::workspace;
using mirelo::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

std::string error_of(const mirelo::support::Result<fs::path>& result) {
  return result ? "(resolved " + result->string() + ")" : result.error().display();
}

// Hidden, so no scan ever takes it for a theme file.
std::string temporary_name(const std::string& file) {
  return ".mirelo-" + std::to_string(::getpid()) + "-" + file + ".tmp";
}

}  // namespace

TEST(WorkspaceResolve, ResolvedRootIsCanonicalAncestorPlusMissingParts) {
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

TEST(WorkspaceResolve, Refusals) {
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

TEST(WorkspaceWrite, CreatesAndReplaces) {
  ScratchDir dir;
  const fs::path target = dir / "new/theme/assets/a.css";
  ASSERT_TRUE(write_file_atomically(target, "one", Replace::no));
  EXPECT_EQ(ScratchDir::read(target), "one");

  ASSERT_TRUE(write_file_atomically(target, "two", Replace::yes));
  EXPECT_EQ(ScratchDir::read(target), "two");

  const fs::path empty = dir / "empty.json";
  ASSERT_TRUE(write_file_atomically(empty, "", Replace::no));
  EXPECT_TRUE(fs::is_regular_file(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);
  EXPECT_TRUE(dir.temporary_files().empty());
}

TEST(WorkspaceWrite, FailuresLeaveDestinationAndNoTemporaryFile) {
  ScratchDir dir;
  const fs::path existing = dir.write("keep.css", "original");
  const auto refused = write_file_atomically(existing, "new", Replace::no);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "File exists: " + existing.string());
  EXPECT_EQ(ScratchDir::read(existing), "original");

  const fs::path folder = dir.mkdir("folder.css");
  dir.write("folder.css/inside", "x");
  const auto onto_directory = write_file_atomically(folder, "new", Replace::yes);
  ASSERT_FALSE(onto_directory);
  EXPECT_EQ(onto_directory.error().display(), "Is a directory: " + folder.string());
  EXPECT_TRUE(fs::is_directory(folder));

  const fs::path under_file = dir / "keep.css/child.css";
  EXPECT_EQ(write_file_atomically(under_file, "x", Replace::yes).error().display(),
            "Not a directory: " + existing.string());

  EXPECT_EQ(write_file_atomically("bare.css", "x", Replace::yes).error().display(),
            "Destination has no parent");
  EXPECT_TRUE(dir.temporary_files().empty());
}

TEST(WorkspaceWrite, StaleTemporaryFileIsClearedForTheNextAttempt) {
  ScratchDir dir;
  dir.write(temporary_name("a.css"), "left by a killed process");
  const auto first = write_file_atomically(dir / "a.css", "new", Replace::no);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "File exists: " + (dir / "a.css").string());
  EXPECT_FALSE(fs::exists(dir / "a.css"));
  EXPECT_TRUE(dir.temporary_files().empty());

  ASSERT_TRUE(write_file_atomically(dir / "a.css", "new", Replace::no));
  EXPECT_EQ(ScratchDir::read(dir / "a.css"), "new");
}

// A disk that fills up mid-write (here: a file size limit, which fails the same write call)
// names the file after the system's message, and leaves neither it nor the temporary file.
TEST(WorkspaceWrite, WriteFailureNamesTheDestination) {
  ScratchDir dir;
  const fs::path target = dir / "theme/assets/big.css";
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
        const auto written = write_file_atomically(target, std::string(8192, 'x'), Replace::no);
        if (written) std::_Exit(3);
        const bool named = written.error().display() == "File too large: " + target.string();
        std::_Exit(named && !fs::exists(target) && dir.temporary_files().empty() ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// A file where the theme path needs a folder is found before anything is written.
TEST(WorkspaceResolve, FileWhereAFolderIsNeeded) {
  ScratchDir dir;
  dir.write("theme/assets/a.css", "file");
  EXPECT_EQ(error_of(resolve_theme_file(dir / "theme", "assets/a.css/b.css")),
            "Not a directory: " + (dir / "theme/assets/a.css").string());
  EXPECT_EQ(error_of(resolve_theme_file(dir / "theme", "assets/a.css")),
            "(resolved " + (dir / "theme/assets/a.css").string() + ")");
}
