// Transfers side by side, each on its own client, with the results taken in order.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "api/transfer_pool.hpp"
#include "support/url.hpp"

namespace mirelo::api {
namespace {

using namespace std::chrono_literals;
using support::Result;

// Builds count clients for a fixed local address. None of the callbacks in these tests sends a
// request, so the address only has to parse.
class ApiTransferPool : public ::testing::Test {
 protected:
  static TransferClients clients(std::size_t count) {
    ApiAccess access;
    access.base = *support::parse_url("http://127.0.0.1:9");
    access.token = *Token::parse("tok");
    auto built = TransferClients::build(access, {}, count);
    EXPECT_TRUE(built) << built.error().display();
    return std::move(*built);
  }
};

// Sleeps shrink with the index, from (12 − 0) × 3 = 36 ms for item 0 down to 3 ms for item 11, so
// later items tend to finish first. The take callback must still see 0 to 11 in order with
// matching values.
TEST_F(ApiTransferPool, ResultsAreTakenInOrderWhateverOrderTheyFinishIn) {
  auto pool = clients(4);
  std::vector<std::size_t> taken;
  std::set<const ApiClient*> used;
  std::mutex mutex;
  const Status status = transfer_in_order(
      pool, 12,
      [&](std::size_t index, ApiClient& client) -> Result<std::size_t> {
        std::this_thread::sleep_for(std::chrono::milliseconds((12 - index) * 3));
        // Transfers run on several threads, so the shared set is updated under the mutex.
        std::lock_guard lock(mutex);
        used.insert(&client);
        return index * 10;
      },
      [&](std::size_t index, std::size_t value) -> Status {
        EXPECT_EQ(value, index * 10);
        taken.push_back(index);
        return support::ok();
      });
  ASSERT_TRUE(status);
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // More than one distinct client shows items ran side by side; at most 4 shows the pool size
  // bounds them.
  EXPECT_GT(used.size(), 1u);  // side by side, each on its own connection
  EXPECT_LE(used.size(), 4u);
}

// Item 2 fails at once, but item 1 comes first in order, so its failure is the one returned. Only
// item 0 is taken before it.
TEST_F(ApiTransferPool, TheFirstFailureInOrderWinsAndNothingStartsAfterAFailure) {
  auto pool = clients(4);
  std::vector<std::size_t> taken;
  std::atomic<std::size_t> started = 0;
  const Status status = transfer_in_order(
      pool, 20,
      [&](std::size_t index, ApiClient&) -> Status {
        // Counted from worker threads, hence atomic.
        ++started;
        // Item 2 fails at once; item 1 fails later; the rest are slow.
        if (index == 2) return support::fail("second");
        std::this_thread::sleep_for(index == 1 ? 30ms : 80ms);
        if (index == 1) return support::fail("first");
        return support::ok();
      },
      [&](std::size_t index) -> Status {
        taken.push_back(index);
        return support::ok();
      });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "first");
  EXPECT_EQ(taken, std::vector<std::size_t>{0});
  // Only those that began with the failing one (3 if it failed before the fourth began);
  // without the stop all 20 would run.
  EXPECT_GE(started.load(), 3u);
  EXPECT_LE(started.load(), 4u);
}

// With a single client every item runs on the caller's thread using pool.main(), and each result
// is taken before the next item starts.
TEST_F(ApiTransferPool, OneClientRunsEachItemInTurnOnTheCallingThread) {
  auto pool = clients(1);
  const auto caller = std::this_thread::get_id();
  std::vector<std::size_t> order;
  const Status status = transfer_in_order(
      pool, 5,
      [&](std::size_t index, ApiClient& client) -> Status {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(&client, &pool.main());
        order.push_back(index);
        return index == 3 ? support::fail("stop") : support::ok();
      },
      [&](std::size_t index) -> Status {
        order.push_back(100 + index);
        return support::ok();
      });
  EXPECT_FALSE(status);
  // Item 3's failure stops the run: it is never taken (no 103), and item 4 never starts.
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 100, 1, 101, 2, 102, 3}));
}

}  // namespace
}  // namespace mirelo::api
