#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "helpers/scratch_dir.hpp"
#include "platform/fs.hpp"

using namespace mirelo::platform;
using mirelo::testing::ScratchDir;

TEST(PlatformFs, ReadFileStopsOneBytePastTheLimit) {
  ScratchDir dir;
  const std::string content(200'000, 'z');  // larger than one read, so the loop runs
  const auto file = dir.write("f.bin", content);
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t expected;
  };
  const Case cases[] = {{std::nullopt, 200'000}, {4, 5}, {199'999, 200'000}, {200'000, 200'000}, {0, 1}};
  for (const auto& c : cases) {
    for (const auto& bytes : {read_file(file, c.limit), read_regular_file(file, c.limit)}) {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), c.expected);
    }
  }
  const auto empty = read_file(dir.write("empty", ""), std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(PlatformFs, ReadErrorsCarryTheSystemMessage) {
  ScratchDir dir;
  dir.write("real.txt", "r");
  dir.symlink(dir / "real.txt", "link.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_file(dir / "missing", std::nullopt).error().display(), "No such file or directory");
  EXPECT_EQ(read_file(dir.path(), std::nullopt).error().display(), "Is a directory");
  EXPECT_EQ(*read_file(dir / "link.txt", std::nullopt), "r");
  EXPECT_EQ(read_regular_file(dir / "link.txt", std::nullopt).error().display(),
            "Too many levels of symbolic links");
  EXPECT_EQ(read_regular_file(dir / "pipe", std::nullopt).error().display(), "Not a regular file");
}

// Configuration, token and .themeignore files: links followed, but only to a regular file of
// at most 1 MiB; a device or FIFO must neither flood memory nor block.
TEST(PlatformFs, SmallFileReadsOnlyBoundedRegularFiles) {
  ScratchDir dir;
  dir.write("limit", std::string(kMaxSmallFileBytes, 'x'));
  dir.write("over", std::string(kMaxSmallFileBytes + 1, 'x'));
  dir.symlink(dir / "limit", "link");
  dir.symlink("/dev/zero", "zero-link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string outcome;  // size read, or the error
  };
  const Case cases[] = {
      {dir / "limit", "1048576"},
      {dir / "link", "1048576"},
      {dir / "over", "File too large (over 1 MiB)"},
      {"/dev/zero", "Not a regular file"},
      {dir / "zero-link", "Not a regular file"},
      {dir / "pipe", "Not a regular file"},
      {dir.path(), "Is a directory"},
      {dir / "missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto bytes = read_small_file(c.path);
    EXPECT_EQ(bytes ? std::to_string(bytes->size()) : bytes.error().display(), c.outcome) << c.path;
  }
  EXPECT_EQ(*read_regular_file(dir / "link", 4, FollowLinks::yes), "xxxxx");
}

// "Not found" is what a vanished file gives, and nothing else is taken for it.
TEST(PlatformFs, NotFoundIsRecognisedFromTheErrorAlone) {
  ScratchDir dir;
  dir.write("file.txt", "f");
  dir.symlink("/nonexistent", "dangling");
  EXPECT_TRUE(is_not_found(read_regular_file(dir / "missing").error()));
  EXPECT_TRUE(is_not_found(read_file(dir / "file.txt/below").error()));
  EXPECT_TRUE(is_not_found(list_directory(dir / "missing").error()));
  EXPECT_FALSE(is_not_found(read_regular_file(dir / "dangling").error()));
  EXPECT_FALSE(is_not_found(read_file(dir.path()).error()));
  // Named the way callers name a file ("{system message}: {path}") and wrapped in context,
  // it is still not found.
  const auto named = mirelo::support::naming_path(read_file(dir / "missing").error(), "assets/missing.css");
  EXPECT_EQ(named.display(), "No such file or directory: assets/missing.css");
  EXPECT_TRUE(is_not_found(mirelo::support::Error("Upload failed for a.css", named)));
}

// This machine's scratch file system keeps names apart by case and by Unicode form; the probe
// must say so whether the folder has entries to look up again, has none, or does not exist yet.
TEST(PlatformFs, CaseSensitiveFoldersAreRecognised) {
  ScratchDir dir;
  dir.mkdir("empty");
  dir.write("full/Theme.css", "x");
  dir.write("full/theme.CSS", "y");
  EXPECT_FALSE(folds_case(dir / "full"));
  EXPECT_FALSE(folds_case(dir / "empty"));
  EXPECT_FALSE(folds_case(dir / "missing/below"));
  // A name created to find out is gone again.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
  EXPECT_EQ(dir.temporary_files(), std::vector<std::string>{});
}

TEST(PlatformFs, ListingReportsKindsWithoutFollowingLinks) {
  ScratchDir dir;
  dir.write("file", "");
  dir.mkdir("folder");
  dir.symlink(dir / "folder", "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries);
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].kind, FileKind::regular);
  EXPECT_EQ((*entries)[1].kind, FileKind::directory);
  EXPECT_EQ((*entries)[2].kind, FileKind::symlink);
  EXPECT_EQ((*entries)[3].kind, FileKind::other);
  EXPECT_FALSE((*entries)[0].status);  // not asked for
  EXPECT_EQ(list_directory(dir / "file").error().display(), "Not a directory");
}

// Asked for, the status comes with regular files only, and is the one the file itself gives.
TEST(PlatformFs, ListingCanCarryTheStatusOfRegularFiles) {
  ScratchDir dir;
  dir.write("file", "four");
  dir.mkdir("folder");
  dir.symlink(dir / "file", "link");
  auto entries = list_directory(dir.path(), EntryStatus::regular_files);
  ASSERT_TRUE(entries);
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries->size(), 3u);
  const auto direct = file_status(dir / "file", FollowLinks::no);
  ASSERT_TRUE(direct && (*entries)[0].status);
  EXPECT_EQ((*entries)[0].status->size, 4u);
  EXPECT_EQ((*entries)[0].status->inode, direct->inode);
  EXPECT_EQ((*entries)[0].status->modified, direct->modified);
  EXPECT_FALSE((*entries)[1].status);
  EXPECT_FALSE((*entries)[2].status);
}

TEST(PlatformFs, ExclusiveCreateAndLinks) {
  ScratchDir dir;
  dir.write("taken", "old");
  dir.symlink(dir / "elsewhere", "dangling");
  EXPECT_EQ(NewFile::create_exclusive(dir / "taken").error().display(), "File exists");
  // A dangling link must not let the create write through to its target.
  EXPECT_FALSE(NewFile::create_exclusive(dir / "dangling"));
  EXPECT_FALSE(mirelo::platform::exists(dir / "elsewhere"));

  auto file = NewFile::create_exclusive(dir / "new");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("abc"));
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(hard_link(dir / "new", dir / "taken").error().display(), "File exists");
  ASSERT_TRUE(rename_replace(dir / "new", dir / "taken"));
  EXPECT_EQ(*read_file(dir / "taken"), "abc");
  EXPECT_FALSE(mirelo::platform::exists(dir / "new"));
}
