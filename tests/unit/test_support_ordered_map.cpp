// The ordered worker pool: results in item order whatever the threads do, early stop, and
// exceptions carried back to the caller.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ordered_map.hpp"

namespace mirelo::support {
namespace {

// Later items finish first, so any ordering by completion would show.
std::size_t slow_early(std::size_t index, std::size_t count) {
  std::this_thread::sleep_for(std::chrono::microseconds(50 * (count - index)));
  return index * index;
}

TEST(SupportOrderedMap, ResultsArriveInItemOrderForAnyPoolSize) {
  constexpr std::size_t kCount = 60;
  for (const std::size_t workers : {1, 2, 5}) {
    for (const std::size_t window : {1, 3, 100}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, window " << window);
      std::vector<std::size_t> seen;
      std::atomic<std::size_t> started{0};
      std::atomic<std::size_t> most_ahead{0};
      ordered_map(
          kCount, workers, window,
          [&](std::size_t index, std::size_t worker) {
            EXPECT_LT(worker, workers);
            ++started;
            return slow_early(index, kCount);
          },
          [&](std::size_t index, std::size_t value) {
            EXPECT_EQ(value, index * index);
            seen.push_back(index);
            // Items started but not yet consumed never exceed the window plus the one in hand.
            const std::size_t ahead = started - seen.size();
            if (ahead > most_ahead) most_ahead = ahead;
            return true;
          });
      std::vector<std::size_t> expected(kCount);
      for (std::size_t i = 0; i < kCount; ++i) expected[i] = i;
      EXPECT_EQ(seen, expected);
      EXPECT_LE(most_ahead.load(), window);
    }
  }
}

// A worker that found the window full must be woken again once places free up: after a slow
// first item has let the other worker fill the window, two later items have to run side by side.
TEST(SupportOrderedMap, BothWorkersRunAgainAfterTheWindowWasFull) {
  constexpr std::size_t kWindow = 4;
  constexpr std::size_t kPaired = kWindow;  // the first item after the window filled
  std::atomic<bool> window_filled{false};
  std::atomic<bool> partner_started{false};
  std::atomic<bool> ran_side_by_side{false};
  const auto wait_for = [](const std::atomic<bool>& flag) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return flag.load();
  };
  ordered_map(
      kPaired + 2, 2, kWindow,
      [&](std::size_t index, std::size_t) {
        if (index == 0) (void)wait_for(window_filled);
        if (index == kWindow - 1) window_filled = true;
        if (index == kPaired) ran_side_by_side = wait_for(partner_started);
        if (index == kPaired + 1) partner_started = true;
        return index;
      },
      [](std::size_t, std::size_t) { return true; });
  EXPECT_TRUE(ran_side_by_side);
}

TEST(SupportOrderedMap, StopsStartingItemsOnceConsumeSaysSo) {
  std::atomic<std::size_t> produced{0};
  std::vector<std::size_t> seen;
  ordered_map(
      1000, 3, 4,
      [&](std::size_t index, std::size_t) {
        ++produced;
        return index;
      },
      [&](std::size_t index, std::size_t) {
        seen.push_back(index);
        return index < 9;
      });
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_LE(produced.load(), 10u + 4u + 3u);
}

TEST(SupportOrderedMap, AnExceptionReachesTheCallerAtItsTurn) {
  for (const std::size_t workers : {1, 3}) {
    std::vector<std::size_t> seen;
    EXPECT_THROW(ordered_map(
                     20, workers, 5,
                     [](std::size_t index, std::size_t) -> int {
                       if (index == 7) throw std::bad_alloc();
                       return 0;
                     },
                     [&](std::size_t index, int) {
                       seen.push_back(index);
                       return true;
                     }),
                 std::bad_alloc);
    EXPECT_EQ(seen.size(), 7u) << workers << " workers";
  }
}

}  // namespace
}  // namespace mirelo::support
