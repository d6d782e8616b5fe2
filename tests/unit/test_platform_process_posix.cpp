// Child processes: captured output, added environment, termination and detached starts.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "helpers/emulation.hpp"
#include "helpers/scratch_dir.hpp"
#include "platform/process.hpp"

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;

// Waits for the child to end, collecting all of its output.
std::pair<ExitStatus, std::string> run_to_end(WatchedChild& child) {
  // Each pass reads output before checking the status again, so a child that fills its pipe can
  // still make progress. A failed wait returns an empty pair after the expectation records the
  // failure.
  std::string output;
  for (;;) {
    auto status = child.try_wait();
    EXPECT_TRUE(status.has_value());
    if (!status) return {};
    (void)child.read_output(output, 1 << 20, 10ms);
    if (*status) {
      // Once the child has exited, keep reading until the output reports its end; an error counts
      // as the end so the drain cannot spin forever.
      while (!child.read_output(output, 1 << 20, 100ms).value_or(true)) {
      }
      return {**status, output};
    }
  }
}

TEST(PlatformProcess, CapturesOutputAndExitStatusWithAddedEnvironment) {
  ::setenv("MIRELO_PROCESS_TEST", "inherited", 1);
  // sh -c takes the word after the script as $0, so "arg0" is echoed first. The added variable
  // replaces the inherited value, and the line sent to standard error does not appear in the
  // captured output.
  auto child =
      WatchedChild::spawn({"/bin/sh",
                           {"-c", "echo \"$0 $MIRELO_PROCESS_TEST $ADDED\"; echo err >&2; exit 3", "arg0"},
                           {{"MIRELO_PROCESS_TEST", "replaced"}, {"ADDED", "yes"}}});
  ASSERT_TRUE(child.has_value()) << child.error().display();
  const auto [status, output] = run_to_end(*child);
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.success());
  EXPECT_EQ(output, "arg0 replaced yes\n");
  ::unsetenv("MIRELO_PROCESS_TEST");
}

TEST(PlatformProcess, OutputBeyondTheLimitIsDrained) {
  // 200000 bytes is more than a pipe holds, so the child exits only if reading goes on past the
  // 100 bytes that are kept.
  auto child = WatchedChild::spawn({"/bin/sh", {"-c", "head -c 200000 /dev/zero"}, {}});
  ASSERT_TRUE(child.has_value());
  const auto [status, output] = [&] {
    std::string kept;
    for (;;) {
      (void)child->read_output(kept, 100, 10ms);
      // Reading comes before the wait, so the pipe keeps emptying while the child is still
      // writing.
      if (auto done = child->try_wait(); done && *done) return std::pair{**done, kept};
    }
  }();
  EXPECT_TRUE(status.success());
  EXPECT_EQ(output.size(), 100u);
}

TEST(PlatformProcess, SignalledChildHasNoExitCode) {
  // The shell kills itself with SIGKILL, so it ends by a signal and has no exit code to report.
  auto child = WatchedChild::spawn({"/bin/sh", {"-c", "kill -9 $$"}, {}});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(run_to_end(*child).first.code, std::nullopt);
}

TEST(PlatformProcess, TerminateEndsTheChildAndWhatItStarted) {
  auto child = WatchedChild::spawn({"/bin/sh", {"-c", "sleep 30 & sleep 30"}, {}});
  ASSERT_TRUE(child.has_value());
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(child->try_wait().value().has_value());
  const auto started = std::chrono::steady_clock::now();
  // Both the shell and its background sleep must end here, or the pipe would stay open past the
  // two-second bound.
  child->terminate();
  // Every holder of the pipe is gone, so the output reaches its end at once.
  std::string output;
  EXPECT_TRUE(child->read_output(output, 100, 2000ms).value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(PlatformProcess, TerminateAfterExitEndsWhatTheChildLeftRunning) {
  auto child = WatchedChild::spawn({"/bin/sh", {"-c", "sleep 30 & echo started"}, {}});
  ASSERT_TRUE(child.has_value());
  std::string output;
  while (!child->try_wait().value().has_value()) std::this_thread::sleep_for(10ms);
  // The background sleep still holds the pipe open after the shell has gone.
  EXPECT_FALSE(child->read_output(output, 100, 200ms).value());
  EXPECT_EQ(output, "started\n");
  child->terminate();
  EXPECT_TRUE(child->read_output(output, 100, 2000ms).value());
}

TEST(PlatformProcess, MissingProgramFailsToStart) {
  // Under emulation the error a failed start reports may differ, so the test is skipped.
  if (mirelo::testing::under_emulation()) GTEST_SKIP() << mirelo::testing::kSpawnErrorsUnderEmulation;
  auto child = WatchedChild::spawn({"/nonexistent/program", {}, {}});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().display(), "No such file or directory");
  const auto detached = spawn_detached({"/nonexistent/program", {}, {}});
  ASSERT_FALSE(detached.has_value());
  EXPECT_EQ(detached.error().display(), "No such file or directory");
}

TEST(PlatformProcess, DetachedChildRunsInItsOwnSessionAndLeavesNoZombie) {
  const mirelo::testing::ScratchDir dir;
  const auto marker = dir / "marker";
  ASSERT_TRUE(
      spawn_detached({"/bin/sh",
                      {"-c", "sleep 0.2; cut -d' ' -f6 /proc/$$/stat > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"",
                       "sh", marker.string()},
                      {}})
          .has_value());
  // The intermediate process has been reaped and the grandchild is not our child.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Polls for up to 100 × 50 ms, about five seconds, for the marker to appear.
  for (int attempt = 0; attempt < 100 && !std::filesystem::exists(marker); ++attempt)
    std::this_thread::sleep_for(50ms);
  std::ifstream in(marker);
  long session = 0;
  in >> session;
  EXPECT_GT(session, 0);
  // A session id different from ours shows the detached child started its own session.
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
}

}  // namespace
}  // namespace mirelo::platform
