// All-or-nothing writes through a hidden temporary sibling.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <string>

#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "test_scratch.hpp"

using namespace mirelo::platform;
using mirelo::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Hidden, so no scan ever takes it for a theme file.
std::string temporary_name(const std::string& file) {
  return ".mirelo-" + std::to_string(::getpid()) + "-" + file + ".tmp";
}

}  // namespace

TEST(PlatformAtomicWrite, CreatesAndReplaces) {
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

TEST(PlatformAtomicWrite, FailuresLeaveDestinationAndNoTemporaryFile) {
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

TEST(PlatformAtomicWrite, StaleTemporaryFileIsClearedForTheNextAttempt) {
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
TEST(PlatformAtomicWrite, WriteFailureNamesTheDestination) {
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
