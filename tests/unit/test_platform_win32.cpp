// The Windows platform layer: the decisions it makes from what the system reports, the
// text it hands across, and the calls that differ most from POSIX (run under Wine in CI).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/environment.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/win32.hpp"
// After windows.h, which it needs.
#include <shellapi.h>
#include "helpers/scratch_dir.hpp"

using namespace mirelo::platform;
using mirelo::testing::ScratchDir;

TEST(PlatformWin32, ReparsePointsThatNameAnotherEntryAreLinks) {
  struct Case {
    DWORD attributes;
    DWORD tag;
    FileKind kind;
  };
  const Case cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, FileKind::regular},
      {FILE_ATTRIBUTE_NORMAL, 0, FileKind::regular},
      {FILE_ATTRIBUTE_DIRECTORY, 0, FileKind::directory},
      {FILE_ATTRIBUTE_DEVICE, 0, FileKind::other},
      // Symbolic links to files and to directories, junctions, and any other surrogate tag.
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, FileKind::symlink},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, FileKind::symlink},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT,
       FileKind::symlink},
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x20000123, FileKind::symlink},
      // Placeholders and deduplicated files hold their own data: they are what they look like.
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x9000001A /* cloud files */, FileKind::regular},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0x9000001A, FileKind::directory},
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x80000013 /* dedup */, FileKind::regular},
      // The tag means nothing without the attribute.
      {FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, FileKind::regular},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win32::kind_of(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
}

TEST(PlatformWin32, ArgumentsAreQuotedForTheRuntimeParser) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"caf\u00e9", L"caf\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::quote_argument(c.argument), c.quoted);
    // The system's own parser, which follows the same rules, gets the argument back.
    const std::wstring line = L"prog " + win32::quote_argument(c.argument);
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::wstring(words[1]), c.argument);
    ::LocalFree(words);
  }
}

TEST(PlatformWin32, TextCrossesAsUtf8WithReplacementsForWhatCannotConvert) {
  EXPECT_EQ(win32::widen("caf\xc3\xa9 \xf0\x9f\x98\x80"), L"caf\u00e9 \U0001F600");
  EXPECT_EQ(win32::narrow(L"caf\u00e9 \U0001F600"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(win32::widen("a\xff"
                         "b"),
            L"a\uFFFDb");
  EXPECT_EQ(win32::narrow(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(path_from_utf8("dir/caf\xc3\xa9.css").native(), L"dir/caf\u00e9.css");
}

TEST(PlatformWin32, ErrorsCarryTheSystemTextAsOneLine) {
  const std::string text = win32::error_of(ERROR_FILE_NOT_FOUND).display();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_FALSE(text.ends_with('.'));
  EXPECT_NE(text, win32::error_of(ERROR_ACCESS_DENIED).display());
}

TEST(PlatformWin32, NonAsciiNamesRoundTripThroughTheFileCalls) {
  ScratchDir dir;
  const auto path = dir.path() / path_from_utf8("caf\xc3\xa9-\xe6\x97\xa5.css");
  auto file = NewFile::create_exclusive(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("a\nb"));
  ASSERT_TRUE(file->close());
  // Bytes, not text: no line-end translation on the way.
  EXPECT_EQ(*read_file(path), "a\nb");
  auto entries = list_directory(dir.path(), EntryStatus::regular_files);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "caf\xc3\xa9-\xe6\x97\xa5.css");
  EXPECT_EQ((*entries)[0].kind, FileKind::regular);
  ASSERT_TRUE((*entries)[0].status);
  EXPECT_EQ((*entries)[0].status->size, 3u);
}

TEST(PlatformWin32, FileCallsReportWhatPosixReportsInWindowsTerms) {
  ScratchDir dir;
  dir.write("taken", "old");
  EXPECT_FALSE(NewFile::create_exclusive(dir / "taken"));
  EXPECT_FALSE(read_file(dir.path()));
  EXPECT_FALSE(read_file(dir / "missing"));
  EXPECT_FALSE(list_directory(dir / "taken"));

  auto file = NewFile::create_exclusive(dir / "new");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("abc"));
  ASSERT_TRUE(file->set_permissions(0444));
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(file_status(dir / "new", FollowLinks::no)->permissions & 0222, 0u);
  EXPECT_FALSE(hard_link(dir / "new", dir / "taken"));
  ASSERT_TRUE(hard_link(dir / "new", dir / "linked"));
  EXPECT_EQ(*read_file(dir / "linked"), "abc");
  ASSERT_TRUE(rename_replace(dir / "linked", dir / "taken"));
  EXPECT_EQ(*read_file(dir / "taken"), "abc");

  ASSERT_TRUE(mirelo::platform::create_directories(dir / "a" / "b" / "c"));
  ASSERT_TRUE(mirelo::platform::create_directories(dir / "a" / "b"));
  EXPECT_FALSE(mirelo::platform::create_directories(dir / "taken" / "sub"));
  EXPECT_TRUE(remove_file(dir / "a" / "b" / "c"));
  EXPECT_EQ(file_status(dir / "a" / "b", FollowLinks::no)->kind, FileKind::directory);

  const auto resolved = mirelo::platform::canonical(dir / "a" / "." / "b" / "..");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, *mirelo::platform::canonical(dir / "a"));
  EXPECT_TRUE(resolved->is_absolute());
  EXPECT_FALSE(resolved->native().starts_with(L"\\\\?\\"));
  EXPECT_TRUE(executable_path()->is_absolute());
}

// (An empty value cannot be set here: Wine removes a variable set to "". The end-to-end
// tests pass one in a child's environment block.)
TEST(PlatformWin32, EnvironmentIsUtf16AndCaseBlind) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MIRELO_WIN32_TEST", L"caf\u00e9"));
  EXPECT_EQ(environment_variable("MIRELO_WIN32_TEST"), "caf\xc3\xa9");
  // Names compare without regard to case on Windows.
  EXPECT_EQ(environment_variable("mirelo_win32_test"), "caf\xc3\xa9");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MIRELO_WIN32_TEST", nullptr));
  EXPECT_EQ(environment_variable("MIRELO_WIN32_TEST"), std::nullopt);
}

namespace {

// cmd.exe is on every Windows and in every Wine prefix.
fs::path command_interpreter() {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  return fs::path(std::wstring(system, length)) / L"cmd.exe";
}

ExitStatus wait_for(WatchedChild& child, std::string& output) {
  std::optional<ExitStatus> exited;
  bool ended = false;
  while (!exited || !ended) {
    if (!ended) {
      const auto read = child.read_output(output, 1 << 20, std::chrono::milliseconds(50));
      if (!read) return ADD_FAILURE() << read.error().display(), ExitStatus{};
      ended = *read;
    }
    if (!exited) {
      const auto status = child.try_wait();
      if (!status) return ADD_FAILURE() << status.error().display(), ExitStatus{};
      exited = *status;
    }
  }
  return *exited;
}

}  // namespace

TEST(PlatformWin32, WatchedChildGetsArgumentsAndEnvironmentAndReportsItsExitCode) {
  ::SetEnvironmentVariableW(L"MIRELO_PROCESS_TEST", L"inherited");
  auto child = WatchedChild::spawn({command_interpreter(),
                                    {"/d", "/c", "echo %MIRELO_PROCESS_TEST% %ADDED%& exit 3"},
                                    {{"mirelo_process_test", "replaced"}, {"ADDED", "yes"}}});
  ASSERT_TRUE(child) << child.error().display();
  std::string output;
  const ExitStatus status = wait_for(*child, output);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(output, "replaced yes\r\n");
  ::SetEnvironmentVariableW(L"MIRELO_PROCESS_TEST", nullptr);
}

TEST(PlatformWin32, TerminateEndsTheChildAndWhatItStarted) {
  ScratchDir dir;
  const auto marker = dir / "late";
  // The grandchild would write the marker after about two seconds if it survived (ping
  // waits a second between echoes; the carets pass its redirections on to it).
  auto child = WatchedChild::spawn({command_interpreter(),
                                    {"/d", "/c",
                                     "start /b cmd /d /c ping -n 3 127.0.0.1 ^>NUL ^& echo x ^> " +
                                         marker.string() + " & ping -n 30 127.0.0.1 >NUL"},
                                    {}});
  ASSERT_TRUE(child) << child.error().display();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  child->terminate();
  EXPECT_FALSE(child->try_wait());  // reaped: nothing left to wait for
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(mirelo::platform::exists(marker));
}

TEST(PlatformWin32, MissingProgramFailsToStart) {
  ScratchDir dir;
  EXPECT_FALSE(WatchedChild::spawn({dir / "missing.exe", {}, {}}));
  EXPECT_FALSE(spawn_detached({dir / "missing.exe", {}, {}}));
}

TEST(PlatformWin32, DetachedChildRunsOnAfterItsStart) {
  ScratchDir dir;
  const auto marker = dir / "done";
  ASSERT_TRUE(spawn_detached({command_interpreter(), {"/d", "/c", "echo ok> " + marker.string()}, {}}));
  // The file appears before its content; wait for the whole line.
  for (int attempt = 0; attempt < 100 && read_file(marker).value_or("") != "ok\r\n"; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_file(marker).value_or(""), "ok\r\n");
}
