#include <csignal>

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
