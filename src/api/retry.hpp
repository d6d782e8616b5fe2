#pragma once
// When a Theme API request that did not get through is tried again, and how long to wait first.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/http_client.hpp"

namespace mirelo::api {

using RetryClock = std::chrono::steady_clock;

// The pause a 429 asks of every transfer of one command, shared by the clients of that run: a
// rate limit is the token's, so the other connections would only meet it too.
class RetryGate {
 public:
  void pause_until(RetryClock::time_point until);
  // Returns once no pause is in force, or early (false) when `cancel` says so.
  bool wait_open(const std::function<bool()>& cancel);

 private:
  std::mutex mutex_;
  RetryClock::time_point open_at_{};
};

// Why an attempt is worth another: the server was busy or away, or the connection failed in a
// way that a fresh one may not. A 4xx other than 429, a certificate or a name that does not
// resolve will fail the same way again, so they stand.
struct Retryable {
  support::Error cause;  // what the notice and, when retries run out, the error say
  bool rate_limited = false;
  std::optional<std::string> retry_after;
};
std::optional<Retryable> retryable(const support::Result<support::HttpResponse>& outcome);

// Seconds to wait from a Retry-After value (delay seconds or an HTTP date, a date in the past
// meaning now); nullopt when it is neither.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// Exponential back-off without a Retry-After: 1 s before the first retry, doubling, at most
// 30 s; `jitter` in [0, 1) spreads clients that failed together by up to a quarter.
std::chrono::milliseconds backoff(unsigned retry, double jitter);

// A server that asks for more than this is not waited for: the command ends instead.
inline constexpr std::chrono::seconds kLongestRetryAfter{120};

// What one client keeps for its retries.
struct RetryState {
  unsigned retries = 0;
  std::shared_ptr<RetryGate> gate = std::make_shared<RetryGate>();
  std::function<bool()> cancel;
  std::minstd_rand random{std::random_device{}()};
};

// Runs attempt(n) for n = 1, 2, ... until its outcome stands or the retries are used up, and
// returns that outcome (the last one, as without retries). Before each retry one notice names
// `what`, the wait, the attempt and the cause. A Retry-After over the longest wait ends it with
// the status's error and what the server asked as its cause.
using Attempt = std::function<support::Result<support::HttpResponse>(unsigned attempt)>;
support::Result<support::HttpResponse> with_retries(RetryState& state, std::string_view what,
                                                    const Attempt& attempt);

}  // namespace mirelo::api
