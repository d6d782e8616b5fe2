#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/streams.hpp"

namespace {

using mirelo::platform::prepare_standard_streams;

// Each case runs in a fresh child (a death test), so closing descriptors or changing the
// SIGPIPE disposition never touches the test runner. Exit codes name the failed step.
TEST(PlatformStreams, ClosedStandardDescriptorsAreTakenBeforeAnythingElseCan) {
  EXPECT_EXIT(
      {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        if (!prepare_standard_streams()) std::_Exit(2);
        // What a library opens next (a socket, say) must not become standard output.
        if (::open("/dev/null", O_RDONLY) <= STDERR_FILENO) std::_Exit(3);
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) != 0) std::_Exit(4);
        // Output to a closed standard output still fails rather than vanishing.
        if (::write(STDOUT_FILENO, "x", 1) != -1 || errno != EBADF) std::_Exit(5);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PlatformStreams, WritingIntoAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(2);
        ::close(fds[0]);
        if (!prepare_standard_streams()) std::_Exit(3);
        if (::write(fds[1], "x", 1) != -1 || errno != EPIPE) std::_Exit(4);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
