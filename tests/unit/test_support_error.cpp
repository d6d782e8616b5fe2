#include <gtest/gtest.h>

#include "support/error.hpp"

using mirelo::support::append_cause;
using mirelo::support::Error;

TEST(SupportError, DisplayJoinsCauseChain) {
  const Error error("Cannot read config a.toml", Error("outer", Error("No such file or directory")));
  EXPECT_EQ(error.display(), "Cannot read config a.toml: outer: No such file or directory");
}

TEST(SupportError, AppendCauseGoesAfterTheWholeChain) {
  const Error advice("set the endpoint");
  EXPECT_EQ(append_cause(Error("Couldn't connect"), advice).display(), "Couldn't connect: set the endpoint");
  const Error chain("Upload failed for a.css", Error("Couldn't connect", Error("port 1")));
  const Error extended = append_cause(chain, advice);
  EXPECT_EQ(extended.display(), "Upload failed for a.css: Couldn't connect: port 1: set the endpoint");
  EXPECT_EQ(chain.display(), "Upload failed for a.css: Couldn't connect: port 1");  // the original is kept
}
