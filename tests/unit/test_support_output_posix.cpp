#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/output.hpp"

namespace {

using mirelo::support::emit_progress;
using mirelo::support::emit_result;
using mirelo::support::JsonValue;

// Standard output that loses one per-file line and then works again (a disk with room again,
// say): the result itself arrives, yet must still report the lost line. Runs in a fresh child
// (a death test), so moving descriptor 1 never touches the test runner.
TEST(SupportOutputPosix, ALostProgressLineFailsTheResultAfterOutputRecovers) {
  EXPECT_EXIT(
      {
        std::FILE* capture = std::tmpfile();
        const int broken = ::open("/dev/null", O_RDONLY);  // writes to it fail
        if (capture == nullptr || broken < 0) std::_Exit(2);
        if (::dup2(broken, STDOUT_FILENO) < 0) std::_Exit(3);
        emit_progress("pulled assets/a.css");
        if (::dup2(::fileno(capture), STDOUT_FILENO) < 0) std::_Exit(4);
        const auto result = emit_result(false, JsonValue::object(), "1 files downloaded.");

        std::string written(256, '\0');
        const ssize_t got = ::pread(::fileno(capture), written.data(), written.size(), 0);
        written.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (!written.ends_with("1 files downloaded.\n")) {
          std::fprintf(stderr, "the output did not recover: [%s]\n", written.c_str());
          std::_Exit(5);
        }
        if (result) {
          std::fputs("the result reported success after a lost line\n", stderr);
          std::_Exit(6);
        }
        if (result.error().display() != "Cannot write to standard output") std::_Exit(7);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
