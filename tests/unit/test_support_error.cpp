#include <gtest/gtest.h>

#include "support/error.hpp"

using mirelo::support::append_cause;
using mirelo::support::Error;
using mirelo::support::ErrorKind;
using mirelo::support::naming_path;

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

// Callers decide by kind wherever it sits in the chain, so context added on the way up (or
// advice appended after it) never changes what an error is.
TEST(SupportError, KindIsFoundThroughEveryLinkOfTheChain) {
  const Error status("HTTP 503", ErrorKind::http_status, 503);
  const Error chain("Upload failed for a.css", Error("cycle 4", Error("attempt 2", status)));
  EXPECT_EQ(chain.kind(), ErrorKind::other);
  EXPECT_EQ(chain.code_of(ErrorKind::http_status), 503);
  EXPECT_EQ(chain.find(ErrorKind::http_status)->message(), "HTTP 503");
  EXPECT_FALSE(chain.has_kind(ErrorKind::transport));
  EXPECT_EQ(chain.code_of(ErrorKind::transport), std::nullopt);

  const Error advised = append_cause(chain, Error("set the endpoint"));
  EXPECT_EQ(advised.display(), "Upload failed for a.css: cycle 4: attempt 2: HTTP 503: set the endpoint");
  EXPECT_EQ(advised.code_of(ErrorKind::http_status), 503);

  // The outermost link of a kind wins when two carry it.
  const Error twice("Timeout was reached", ErrorKind::transport, 28, Error("inner", ErrorKind::transport, 7));
  EXPECT_EQ(Error("context", twice).code_of(ErrorKind::transport), 28);
}

TEST(SupportError, NamingAPathKeepsTheTextAndTheKind) {
  const Error missing("No such file or directory", ErrorKind::not_found, 2);
  const Error named = naming_path(missing, "assets/a.css");
  EXPECT_EQ(named.display(), "No such file or directory: assets/a.css");
  EXPECT_EQ(named.code_of(ErrorKind::not_found), 2);
  // A chain is flattened into the first message; its kind is the first one found in it.
  const Error nested =
      naming_path(Error("Not a directory", ErrorKind::not_found, 0, Error("/t/snippets")), "x");
  EXPECT_EQ(nested.display(), "Not a directory: /t/snippets: x");
  EXPECT_TRUE(nested.has_kind(ErrorKind::not_found));
  EXPECT_EQ(naming_path(Error("Non-UTF-8 filename"), "x").kind(), ErrorKind::other);
}
