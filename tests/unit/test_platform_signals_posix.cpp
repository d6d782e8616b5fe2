#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/signals.hpp"

namespace {

using namespace mirelo::platform;

// Each stop signal must be caught (the process lives on) and raise the flag for good; the
// first one names the stop and its conventional exit status. Death tests run in a fresh
// child, so every signal starts from a clear flag.
TEST(PlatformSignals, EveryStopSignalSetsTheFlagInsteadOfEndingTheProcess) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(number);
    EXPECT_EXIT(
        {
          if (!install_stop_handler() || stop_requested() || stopped_exit_status() != 1) std::_Exit(2);
          std::raise(number);
          std::raise(number == SIGINT ? SIGTERM : SIGINT);
          const bool first_kept = stop_signal() == number && stopped_exit_status() == 128 + number;
          std::_Exit(stop_requested() && first_kept ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
  }
}

// A signal ignored when the process started (nohup's SIGHUP, a background job's SIGINT)
// stays ignored; the others still stop the work.
TEST(PlatformSignals, AnInheritedIgnoreIsKept) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(number);
    EXPECT_EXIT(
        {
          std::signal(number, SIG_IGN);
          if (!install_stop_handler() || !install_stop_handler()) std::_Exit(2);
          std::raise(number);
          if (stop_requested()) std::_Exit(3);
          const int other = number == SIGTERM ? SIGINT : SIGTERM;
          std::raise(other);
          std::_Exit(stop_signal() == other ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
  }
}

// A stop wakes a sleep at once, also when another thread takes the signal, and a sleep that
// starts after the stop does not wait at all: a 20-second sleep that ends before its time is
// one the stop woke.
TEST(PlatformSignals, AStopCutsASleepShort) {
  EXPECT_EXIT(
      {
        using Clock = std::chrono::steady_clock;
        if (!install_stop_handler()) std::_Exit(2);
        std::thread stopper([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          std::raise(SIGINT);
        });
        const auto start = Clock::now();
        sleep_unless_stopped(std::chrono::seconds(20));
        const bool woken = stop_requested() && Clock::now() - start < std::chrono::seconds(20);
        stopper.join();
        const auto again = Clock::now();
        sleep_unless_stopped(std::chrono::seconds(20));
        const bool at_once = Clock::now() - again < std::chrono::seconds(20);
        std::_Exit(woken && at_once ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// Past the file-size limit a write fails with an error the caller reports, instead of the
// signal ending the process.
TEST(PlatformSignals, WritesPastTheFileSizeLimitFail) {
  const std::string path = ::testing::TempDir() + "mirelo-fsize-" + std::to_string(::getpid());
  EXPECT_EXIT(
      {
        if (!ignore_file_size_signal()) std::_Exit(2);
        rlimit limit{};
        limit.rlim_cur = 16;
        limit.rlim_max = RLIM_INFINITY;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char bytes[32] = {};
        const ssize_t first = ::write(fd, bytes, sizeof bytes);  // stops at the limit
        const ssize_t second = ::write(fd, bytes, sizeof bytes);
        const bool failed = first == 16 && second < 0 && errno == EFBIG;
        std::remove(path.c_str());
        std::_Exit(failed ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// After a stop, a failure becomes the interruption and a success stays a success.
TEST(PlatformSignals, OutcomesAfterAStop) {
  EXPECT_EXIT(
      {
        using mirelo::support::Result;
        const Result<int> failed = mirelo::support::fail("Couldn't connect");
        if (unless_stopped(failed).error().display() != "Couldn't connect" || !check_not_stopped())
          std::_Exit(2);
        if (!install_stop_handler()) std::_Exit(3);
        std::raise(SIGTERM);
        const bool interrupted = unless_stopped(failed).error().display() == "Interrupted by SIGTERM" &&
                                 unless_stopped(Result<int>(7)) == 7 &&
                                 check_not_stopped().error().display() == "Interrupted by SIGTERM";
        std::_Exit(interrupted ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
