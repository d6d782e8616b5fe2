// All-or-nothing writes through a hidden temporary sibling.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <string>
#include <vector>

#include <sys/wait.h>

#include "helpers/scratch_dir.hpp"
#include "platform/durable_write.hpp"
#include "platform/fs.hpp"

using namespace mirelo::platform;
using mirelo::testing::ScratchDir;
namespace fs = std::filesystem;

TEST(PlatformDurableWrite, CreatesAndReplaces) {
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

TEST(PlatformDurableWrite, FailuresLeaveDestinationAndNoTemporaryFile) {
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

// Every run in a fresh container is process 1, so a killed run's temporary file carries the
// id of the next run: the next write must not meet it, and must leave it alone (it cannot
// tell a leftover of its own id from a live file).
TEST(PlatformDurableWrite, LeftoversWithThisProcessIdNeverBlockAWrite) {
  ScratchDir dir;
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> leftovers{".mirelo-" + pid + "-a.css.tmp",
                                           ".mirelo-" + pid + "-1-a.css.tmp"};
  for (const std::string& name : leftovers) dir.write(name, "left by a killed process");
  ASSERT_TRUE(write_file_atomically(dir / "a.css", "new", Replace::no));
  EXPECT_EQ(ScratchDir::read(dir / "a.css"), "new");
  for (const std::string& name : leftovers) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// The temporary name adds a prefix and a suffix to the destination's name; it must still fit
// in a file name (255 bytes) whatever the destination's length.
TEST(PlatformDurableWrite, TemporaryNamesFitWhateverTheDestinationsLength) {
  ScratchDir dir;
  std::string four_byte_letters;
  for (int i = 0; i < 60; ++i) four_byte_letters += "\U0001D49C";  // MATHEMATICAL SCRIPT CAPITAL A
  const std::vector<std::string> names{std::string(200, 'a') + ".css", std::string(232, 'b') + ".css",
                                       std::string(251, 'c') + ".css", four_byte_letters + ".css"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    ASSERT_TRUE(write_file_atomically(dir / name, name, Replace::no));
    EXPECT_EQ(ScratchDir::read(dir / name), name);
    auto staged = StagedFile::create(dir / name);
    ASSERT_TRUE(staged) << staged.error().display();
    // Dropped uncommitted: nothing of it stays.
  }
  EXPECT_TRUE(dir.temporary_files().empty());
  for (const std::string& label : {std::string(300, 'l'), four_byte_letters + four_byte_letters}) {
    const std::string made =
        unique_temporary_path(dir.path(), ".mirelo-update-", label, ".exe").filename().string();
    EXPECT_LE(made.size(), 255u);
    EXPECT_TRUE(made.starts_with(".mirelo-update-" + std::to_string(::getpid()) + "-")) << made;
    EXPECT_TRUE(made.ends_with(".exe")) << made;
    // Cut at a character boundary: what is left of the label is whole characters.
    const std::string kept = made.substr(0, made.size() - 4);
    EXPECT_TRUE(label.starts_with(kept.substr(kept.rfind('-') + 1)));
    EXPECT_EQ(kept.substr(kept.rfind('-') + 1).size() % (label[0] == 'l' ? 1 : 4), 0u);
  }
}

// Only files of exactly this program's temporary form whose process has ended are removed.
TEST(PlatformDurableWrite, StaleTemporaryFilesOfEndedRunsAreRemoved) {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string own = std::to_string(::getpid());

  ScratchDir dir;
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases{
      {".mirelo-" + dead + "-123-a.css.tmp", true},
      {".mirelo-" + dead + "-18446744073-" + std::string(200, 'n') + ".tmp", true},
      {".mirelo-" + own + "-123-a.css.tmp", false},   // this process
      {".mirelo-1-123-a.css.tmp", false},             // a process that runs
      {".mirelo-" + dead + "-a.css.tmp", false},      // no unique part
      {".mirelo-" + dead + "-12x-a.css.tmp", false},  // not digits
      {".mirelo-" + dead + "-123-.tmp", false},       // no name
      {".mirelo-" + dead + "-123-a.css", false},      // not .tmp
      {"mirelo-" + dead + "-123-a.css.tmp", false},   // not hidden
      {".mirelo-update-" + dead + "-123.tmp", false},
      {".mirelo-99999999999999999999-1-a.tmp", false},  // no such id can exist
      {"a.css", false},
  };
  for (const Case& c : cases) dir.write(c.name, "x");
  dir.mkdir(".mirelo-" + dead + "-1-folder.tmp");
  dir.symlink("a.css", ".mirelo-" + dead + "-1-link.tmp");

  remove_stale_temporaries(dir.path());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / (".mirelo-" + dead + "-1-folder.tmp")));
  EXPECT_TRUE(fs::is_symlink(dir / (".mirelo-" + dead + "-1-link.tmp")));
  remove_stale_temporaries(dir / "missing");  // nothing to list: nothing happens
}

namespace {

// In a death-test child: writes past `bytes` fail with "File too large" (SIGXFSZ ignored, as
// the program does at start) instead of killing the process.
bool limit_file_size_to(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

// A disk that fills up mid-write (here: a file size limit, which fails the same write call)
// names the file after the system's message, and leaves neither it nor the temporary file.
TEST(PlatformDurableWrite, WriteFailureNamesTheDestination) {
  ScratchDir dir;
  const fs::path target = dir / "theme/assets/big.css";
  EXPECT_EXIT(
      {
        if (!limit_file_size_to(4096)) std::_Exit(2);
        const auto written = write_file_atomically(target, std::string(8192, 'x'), Replace::no);
        if (written) std::_Exit(3);
        const bool named = written.error().display() == "File too large: " + target.string();
        std::_Exit(named && !fs::exists(target) && dir.temporary_files().empty() ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// A new file whose write fails part-way (a file size limit here, a full disk elsewhere) is
// removed: what is left is never mistaken for a complete staged or installed program.
TEST(PlatformDurableWrite, NewFileWrittenInPartIsRemoved) {
  ScratchDir dir;
  const fs::path target = dir / ".mirelo-update-1-2";
  EXPECT_EXIT(
      {
        if (!limit_file_size_to(4096)) std::_Exit(2);
        const auto written = write_new_file(target, std::string(64 * 1024, 'x'), 0755);
        if (written) std::_Exit(3);
        std::_Exit(fs::exists(target) ? 4 : 0);
      },
      testing::ExitedWithCode(0), "");
}
