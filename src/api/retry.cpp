/*
 * Decides whether and when a failed Theme API request is tried again. with_retries waits for the
 * shared RetryGate, runs an attempt and asks retryable whether its outcome may change. If it may,
 * the wait comes from a Retry-After header or from jittered back-off, and a notice is logged
 * before the sleep. A 429 also closes the gate for every client sharing it until that wait is
 * over. All waits run in slices so the cancel callback can end them early.
 */
#include "api/retry.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "api/client_impl.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace mirelo::api {

namespace {

using namespace std::chrono_literals;

// Sleeps are cut into slices so a stop is noticed within one.
constexpr auto kSlice = 100ms;

// Sleeps for `wait`, or until `cancel` says stop; false in that case.
bool sleep_unless_cancelled(std::chrono::milliseconds wait, const std::function<bool()>& cancel) {
  // The steady clock keeps a change of the wall clock from stretching or shortening the wait.
  const auto until = RetryClock::now() + wait;
  while (RetryClock::now() < until) {
    if (cancel && cancel()) return false;
    // The last slice is cut to what remains: a 250 ms wait sleeps 100, 100 and 50 ms.
    std::this_thread::sleep_for(std::min<RetryClock::duration>(kSlice, until - RetryClock::now()));
  }
  // A cancel that arrives during the last slice still reports the wait as stopped.
  return !(cancel && cancel());
}

bool is_retried_status(long status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

std::optional<int> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  return std::nullopt;
}

std::optional<unsigned> number_at(std::string_view text, std::size_t from, std::size_t digits) {
  if (from + digits > text.size()) return std::nullopt;
  const auto value = support::parse_u64(text.substr(from, digits));
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

// The preferred HTTP date form, "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  // Fixed offsets: in "Sun, 06 Nov 1994 08:49:37 GMT" the day starts at 5, the month at 8, the
  // year at 12, the hour at 17, the minute at 20 and the second at 23. The weekday name is never
  // read.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  const auto day = number_at(text, 5, 2);
  const auto month = month_number(text.substr(8, 3));
  const auto year = number_at(text, 12, 4);
  const auto hour = number_at(text, 17, 2);
  const auto minute = number_at(text, 20, 2);
  const auto second = number_at(text, 23, 2);
  if (!day || !month || !year || !hour || !minute || !second || text[19] != ':' || text[22] != ':')
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(*day)};
  // date.ok() refuses days such as 31 Feb; a second of 60 is allowed and rolls into the next
  // minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

// "1 s", "1.5 s": the wait as the notice shows it.
std::string seconds_text(std::chrono::milliseconds wait) {
  // Rounded to the nearest tenth: 1450 ms gives 15 tenths, "1.5 s"; 1040 ms gives 10, "1 s".
  const auto tenths = (wait.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

// The wait before retry number `retry`; fails when the server asks for more than we wait.
support::Result<std::chrono::milliseconds> wait_before(RetryState& state, const Retryable& why,
                                                       unsigned retry) {
  if (why.retry_after) {
    // A Retry-After that parses as neither form falls through to back-off, as does a response
    // without one.
    if (const auto asked = parse_retry_after(*why.retry_after, std::chrono::system_clock::now())) {
      if (*asked > kLongestRetryAfter)
        return support::fail(support::append_cause(
            why.cause, support::Error("the server asked to wait " + std::to_string(asked->count()) +
                                      " seconds before trying again")));
      return std::chrono::duration_cast<std::chrono::milliseconds>(*asked);
    }
  }
  return backoff(retry, std::uniform_real_distribution<double>(0.0, 1.0)(state.random));
}

}  // namespace

void RetryGate::pause_until(RetryClock::time_point until) {
  std::lock_guard lock(mutex_);
  // The later time wins, so a shorter pause from another client never cuts a longer one short.
  open_at_ = std::max(open_at_, until);
}

bool RetryGate::wait_open(const std::function<bool()>& cancel) {
  while (true) {
    RetryClock::time_point open_at;
    {
      std::lock_guard lock(mutex_);
      // Read afresh on every pass, so a pause that another client extends while this one waits is
      // honoured.
      open_at = open_at_;
    }
    const auto now = RetryClock::now();
    if (now >= open_at) return true;
    if (!sleep_unless_cancelled(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::min<RetryClock::duration>(open_at - now, kSlice)),
                                cancel))
      return false;
  }
}

std::optional<Retryable> retryable(const support::Result<support::HttpResponse>& outcome) {
  if (!outcome) {
    if (!support::is_transient_failure(outcome.error())) return std::nullopt;
    return Retryable{outcome.error(), false, std::nullopt};
  }
  if (!is_retried_status(outcome->status)) return std::nullopt;
  // Every retried status lies outside 200-299, so check_status always yields an error here;
  // Retry-After is kept for 502 to 504 as well as 429.
  return Retryable{check_status(outcome->status).error(), outcome->status == 429, outcome->retry_after};
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  if (const auto seconds = support::parse_u64(value)) {
    // Anything past a day is as good as forever here; the cap keeps the arithmetic small.
    return std::chrono::seconds(std::min<unsigned long long>(*seconds, 86'400));
  }
  const auto date = parse_http_date(value);
  if (!date) return std::nullopt;
  if (*date <= now) return std::chrono::seconds(0);
  // Rounded up, so the retry never comes before the time the server named.
  return std::chrono::ceil<std::chrono::seconds>(*date - now);
}

std::chrono::milliseconds backoff(unsigned retry, double jitter) {
  constexpr std::chrono::milliseconds kFirst = 1s;
  constexpr std::chrono::milliseconds kLongest = 30s;
  // Retry 1 waits 1 s, then 2, 4, 8 and 16 s, and from retry 6 on the 30 s cap. Retry 3 with
  // jitter 0.5 gives 4000 + 500 = 4500 ms. Retry 0 counts as 1.
  const unsigned doublings = std::min(retry > 0 ? retry - 1 : 0u, 5u);
  const auto base = std::min(kLongest, kFirst * (1 << doublings));
  const auto spread =
      std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base.count()) * jitter / 4));
  return std::min(kLongest, base + spread);
}

support::Result<support::HttpResponse> with_retries(RetryState& state, std::string_view what,
                                                    const Attempt& attempt) {
  for (unsigned number = 1;; ++number) {
    // The gate is checked before every attempt, the first included, so a 429 met by one client
    // holds back the others' new requests.
    if (!state.gate->wait_open(state.cancel)) return support::fail("Request abandoned");
    auto outcome = attempt(number);
    // With retries = 2, attempts 1 to 3 run, and the third outcome is returned whatever it is.
    if (number > state.retries) return outcome;
    const auto why = retryable(outcome);
    if (!why) return outcome;
    TRY_ASSIGN(wait, wait_before(state, *why, number));
    // Only a 429 closes the shared gate; a wait after a 5xx or a transport failure holds back this
    // client alone.
    if (why->rate_limited) state.gate->pause_until(RetryClock::now() + wait);
    support::log::notice("Retrying " + std::string(what) + " in " + seconds_text(wait) + " (attempt " +
                         std::to_string(number + 1) + " of " + std::to_string(state.retries + 1) +
                         "): " + why->cause.display());
    // A cancel during this wait returns the last outcome rather than "Request abandoned".
    if (!sleep_unless_cancelled(wait, state.cancel)) return outcome;
  }
}

}  // namespace mirelo::api
