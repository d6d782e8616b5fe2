#include <csignal>

#include <gtest/gtest.h>

#include "platform/signals.hpp"

namespace {

using mirelo::platform::install_stop_handler;
using mirelo::platform::stop_requested;

// Each stop signal must be caught (the process lives on) and raise the flag for good.
// Death tests run in a fresh child, so every signal starts from a clear flag.
TEST(PlatformSignals, EveryStopSignalSetsTheFlagInsteadOfEndingTheProcess) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(number);
    EXPECT_EXIT(
        {
          if (!install_stop_handler() || stop_requested()) std::_Exit(2);
          std::raise(number);
          std::raise(number);
          std::_Exit(stop_requested() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
