// When a request is tried again, and how long it waits first.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/retry.hpp"

namespace mirelo::api {
namespace {

using namespace std::chrono_literals;
using support::ErrorKind;
using support::HttpResponse;
using support::Result;

Result<HttpResponse> answer(long status, std::optional<std::string> retry_after = std::nullopt) {
  HttpResponse response;
  response.status = status;
  response.retry_after = std::move(retry_after);
  return response;
}

// The text is never read; only the kind and the code decide. (No libcurl call here: the Windows
// test build does not link against libcurl's import names.)
std::string transport_text(CURLcode code) {
  return "transfer failed with code " + std::to_string(code);
}

Result<HttpResponse> transport(CURLcode code) {
  return support::fail(support::Error(transport_text(code), ErrorKind::transport, code));
}

TEST(ApiRetry, OnlyOutcomesThatMayPassNextTimeAreRetried) {
  const struct {
    const char* name;
    Result<HttpResponse> outcome;
    bool retried;
  } cases[] = {
      {"429", answer(429), true},
      {"502", answer(502), true},
      {"503", answer(503), true},
      {"504", answer(504), true},
      {"200", answer(200), false},
      {"404", answer(404), false},
      {"422", answer(422), false},
      {"500", answer(500), false},
      {"refused", transport(CURLE_COULDNT_CONNECT), true},
      {"reset", transport(CURLE_RECV_ERROR), true},
      {"cut off", transport(CURLE_PARTIAL_FILE), true},
      {"nothing", transport(CURLE_GOT_NOTHING), true},
      {"no response in time", transport(CURLE_OPERATION_TIMEDOUT), true},
      {"name unknown", transport(CURLE_COULDNT_RESOLVE_HOST), false},
      {"certificate", transport(CURLE_PEER_FAILED_VERIFICATION), false},
      // A kind found under context still counts; text alone never does.
      {"wrapped reset", support::fail("Upload failed for a", transport(CURLE_SEND_ERROR).error()), true},
      {"same text, no kind", support::fail(transport_text(CURLE_RECV_ERROR)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(retryable(c.outcome).has_value(), c.retried) << c.name;
  EXPECT_EQ(retryable(answer(503)).value().cause.display(),
            "Theme API returned HTTP 503 Service Unavailable");
  EXPECT_TRUE(retryable(answer(429)).value().rate_limited);
  EXPECT_FALSE(retryable(answer(503)).value().rate_limited);
}

TEST(ApiRetry, RetryAfterIsSecondsOrAnHttpDate) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  const std::chrono::system_clock::time_point date{std::chrono::seconds(1'445'412'480)};
  const struct {
    const char* value;
    std::optional<std::chrono::seconds> wait;
  } cases[] = {
      {"0", 0s},
      {"7", 7s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 10s},  // ten seconds after "now"
      {"Wed, 21 Oct 2015 07:27:00 GMT", 0s},   // in the past: now
      {"Wed, 21 Oct 2015 07:28:00 UTC", std::nullopt},
      {"Wed, 31 Feb 2015 07:28:00 GMT", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, date - 10s), c.wait) << c.value;
}

TEST(ApiRetry, BackoffDoublesFromOneSecondWithJitterAndStopsAtThirty) {
  EXPECT_EQ(backoff(1, 0.0), 1000ms);
  EXPECT_EQ(backoff(2, 0.0), 2000ms);
  EXPECT_EQ(backoff(3, 0.0), 4000ms);
  EXPECT_EQ(backoff(5, 0.0), 16000ms);
  EXPECT_EQ(backoff(6, 0.0), 30000ms);
  EXPECT_EQ(backoff(10, 0.99), 30000ms);
  EXPECT_GT(backoff(1, 0.99), 1200ms);
  EXPECT_LT(backoff(1, 0.99), 1250ms);
}

// Runs with_retries over a script of outcomes; returns the final outcome and the attempts made.
std::pair<Result<HttpResponse>, unsigned> run_script(unsigned retries,
                                                     std::vector<Result<HttpResponse>> script) {
  RetryState state;
  state.retries = retries;
  unsigned attempts = 0;
  auto outcome = with_retries(state, "assets/a.css", [&](unsigned number) {
    EXPECT_EQ(number, attempts + 1);
    return script.at(attempts++);
  });
  return {std::move(outcome), attempts};
}

TEST(ApiRetry, RetriesUntilTheOutcomeStandsOrTheRetriesAreUsedUp) {
  auto [done, tries] = run_script(3, {answer(503, "0"), answer(429, "0"), answer(201)});
  EXPECT_EQ(done.value().status, 201);
  EXPECT_EQ(tries, 3u);

  auto [last, used] = run_script(1, {answer(503, "0"), answer(502, "0")});
  EXPECT_EQ(last.value().status, 502);  // the last outcome, as without retries
  EXPECT_EQ(used, 2u);

  auto [standing, once] = run_script(5, {answer(404), answer(201)});
  EXPECT_EQ(standing.value().status, 404);
  EXPECT_EQ(once, 1u);

  auto [none, single] = run_script(0, {answer(503, "0"), answer(201)});
  EXPECT_EQ(none.value().status, 503);
  EXPECT_EQ(single, 1u);
}

TEST(ApiRetry, AWaitOverTwoMinutesEndsWithWhatTheServerAsked) {
  auto [outcome, tries] = run_script(3, {answer(429, "121"), answer(201)});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            "Theme API returned HTTP 429 Too Many Requests: the server asked to wait 121 seconds before "
            "trying again");
  EXPECT_EQ(tries, 1u);
}

TEST(ApiRetry, A429PausesTheOtherClientsOfTheRun) {
  auto gate = std::make_shared<RetryGate>();
  RetryState limited{.retries = 1, .gate = gate, .cancel = {}};
  std::atomic<unsigned> calls = 0;
  std::jthread client([&] {
    (void)with_retries(limited, "a", [&](unsigned) { return ++calls == 1 ? answer(429, "1") : answer(200); });
  });
  while (calls.load() == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the pause is set once the 429 has been looked at
  // Another client of the same run waits out the second the server asked for.
  const auto started = RetryClock::now();
  EXPECT_TRUE(gate->wait_open({}));
  EXPECT_GE(RetryClock::now() - started, 800ms);
  gate->pause_until(RetryClock::now() + 10s);
  EXPECT_FALSE(gate->wait_open([] { return true; }));  // a stop does not wait for it
}

}  // namespace
}  // namespace mirelo::api
