// The update lock, the remove-on-drop guards, the version probe and the apply's swap.

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "helpers/emulation.hpp"
#include "helpers/scratch_dir.hpp"
#include "update/install.hpp"

namespace mirelo::update {
namespace {

namespace stdfs = std::filesystem;

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.path(); }

  stdfs::path write(const std::string& name, const std::string& content,
                    stdfs::perms perms = stdfs::perms::none) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    if (perms != stdfs::perms::none) stdfs::permissions(path, perms);
    return path;
  }
  static std::string read(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  stdfs::path script(const std::string& body) {
    return write("probe.sh", "#!/bin/sh\n" + body + "\n", stdfs::perms::owner_all);
  }
  static void age(const stdfs::path& path, std::chrono::seconds by) {
    stdfs::last_write_time(path, stdfs::file_time_type::clock::now() - by);
  }

  mirelo::testing::ScratchDir scratch_;
  stdfs::path dir_;
};

TEST_F(UpdateInstall, LockWritesPidAndIsRemovedUnlessHandedOver) {
  const auto lock_path = dir_ / kLockName;
  {
    auto lock = acquire_update_lock(dir_);
    ASSERT_TRUE(lock.has_value()) << lock.error().display();
    EXPECT_EQ(read(lock_path), std::to_string(::getpid()) + "\n");
  }
  EXPECT_FALSE(stdfs::exists(lock_path));
  {
    auto lock = acquire_update_lock(dir_);
    ASSERT_TRUE(lock.has_value());
    lock->hand_over();
  }
  EXPECT_TRUE(stdfs::exists(lock_path));
}

TEST_F(UpdateInstall, ExistingLockBlocksUnlessStaleRegularFile) {
  const auto lock_path = dir_ / kLockName;
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool acquired;
  };
  const Case cases[] = {
      {"299 s old", [&] { age(write(kLockName, "1\n"), std::chrono::seconds(299)); }, false},
      {"301 s old", [&] { age(write(kLockName, "1\n"), std::chrono::seconds(301)); }, true},
      {"in the future", [&] { age(write(kLockName, "1\n"), -std::chrono::seconds(3600)); }, false},
      {"old directory",
       [&] {
         stdfs::create_directory(lock_path);
         age(lock_path, std::chrono::seconds(3600));
       },
       false},
      {"dangling symlink", [&] { stdfs::create_symlink(dir_ / "nowhere", lock_path); }, false},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(lock_path);
    c.setup();
    auto lock = acquire_update_lock(dir_);
    EXPECT_EQ(lock.has_value(), c.acquired) << c.name;
    if (lock) {
      EXPECT_EQ(read(lock_path), std::to_string(::getpid()) + "\n") << c.name;
    } else {
      EXPECT_EQ(lock.error().display(), "Another CLI update is running") << c.name;
    }
  }
}

TEST_F(UpdateInstall, LockInUnwritablePlaceNamesTheCause) {
  const auto lock = acquire_update_lock(dir_ / "missing");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().display(),
            "Cannot update this installation; use a writable user installation: No such file or directory");
}

TEST_F(UpdateInstall, RemoveOnDropGuard) {
  const auto kept = write("kept", "k");
  const auto dropped = write("dropped", "d");
  {
    RemoveOnDrop keep(kept);
    RemoveOnDrop drop(dropped);
    RemoveOnDrop absent(dir_ / "absent");  // nothing to remove is not an error
    RemoveOnDrop moved_from(dir_ / "kept");
    RemoveOnDrop moved_to(std::move(moved_from));
    moved_to.hand_over();
    keep.hand_over();
  }
  EXPECT_TRUE(stdfs::exists(kept));
  EXPECT_FALSE(stdfs::exists(dropped));
}

TEST_F(UpdateInstall, VersionProbeOutcomes) {
  const std::string mismatch = "Downloaded CLI version does not match the release";
  struct Case {
    std::string body;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"echo 'mirelo 0.1.3'", ""},
      {"printf '  mirelo 0.1.3\\r\\n\\n'", ""},
      {"[ \"$MIRELO_AUTO_UPDATE\" = 0 ] && [ \"$1\" = --version ] && echo mirelo 0.1.3", ""},
      {"echo 'mirelo 0.1.3' >&2", mismatch},
      {"echo 'mirelo 0.1.3-dev'", mismatch},
      {"echo 'mirelo 0.1.3'; exit 2", mismatch},
      {"echo 'mirelo  0.1.3'", mismatch},
      {"echo 'mirelo 0.1.3'; kill -9 $$", mismatch},
      {"printf 'mirelo 0.1.3\\377'", "stream did not contain valid UTF-8"},
      // Far more output than a pipe holds must neither stall the probe nor pass it.
      {"head -c 300000 /dev/zero | tr '\\0' ' '; echo 'mirelo 0.1.3'", mismatch},
  };
  for (const auto& c : cases) {
    stdfs::remove(dir_ / "probe.sh");
    const auto result = verify_staged_version(script(c.body), "0.1.3");
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.body << ": " << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value()) << c.body;
      EXPECT_EQ(result.error().display(), c.error) << c.body;
    }
  }
}

TEST_F(UpdateInstall, VersionProbeThatHangsIsEndedAtTheLimit) {
  const auto heartbeat = dir_ / "heartbeat";
  const auto probe = script("while :; do printf . >> '" + heartbeat.string() + "'; sleep 0.02; done");

  const auto result = verify_staged_version(probe, "0.1.3", ProbeTiming{std::chrono::milliseconds(300)});

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Downloaded CLI version check timed out");
  // The probe beat while it ran; once ended it beats no more.
  ASSERT_TRUE(stdfs::exists(heartbeat));
  const auto beats = stdfs::file_size(heartbeat);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stdfs::file_size(heartbeat), beats);
}

TEST_F(UpdateInstall, VersionProbeThatCannotStartFailsWithTheSystemError) {
  if (mirelo::testing::under_emulation()) GTEST_SKIP() << mirelo::testing::kSpawnErrorsUnderEmulation;
  const auto result = verify_staged_version(dir_ / "missing", "0.1.3");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "No such file or directory");
}

TEST_F(UpdateInstall, SwapReplacesDestinationAndKeepsBackup) {
  const auto install = write("install", "new");
  const auto destination = write("mirelo", "old");
  ASSERT_TRUE(swap_into_place(install, destination, dir_ / "backup", SwapTiming{}).has_value());
  EXPECT_EQ(read(destination), "new");
  EXPECT_EQ(read(dir_ / "backup"), "old");
  EXPECT_FALSE(stdfs::exists(install));
}

TEST_F(UpdateInstall, SwapGivesUpWhenDestinationNeverMovesAside) {
  const auto install = write("install", "new");
  const auto started = std::chrono::steady_clock::now();
  const auto result = swap_into_place(install, dir_ / "absent", dir_ / "backup",
                                      {std::chrono::milliseconds(20), std::chrono::milliseconds(150)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "CLI still in use; installation preserved");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_EQ(read(install), "new");
}

TEST_F(UpdateInstall, SwapRestoresBackupWhenNewFileCannotBePlaced) {
  const auto destination = write("mirelo", "old");
  const auto result = swap_into_place(dir_ / "absent", destination, dir_ / "backup", SwapTiming{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "No such file or directory");
  EXPECT_EQ(read(destination), "old");
  EXPECT_FALSE(stdfs::exists(dir_ / "backup"));
}

}  // namespace
}  // namespace mirelo::update
