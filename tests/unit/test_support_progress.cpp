#include <gtest/gtest.h>

#include "support/progress.hpp"

using mirelo::support::Progress;

TEST(SupportProgress, DescribesCountAndBytesInBinaryUnits) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Pulling 1/3 files, 0 B"},
      {1023, "Pulling 1/3 files, 1023 B"},
      {1024, "Pulling 1/3 files, 1.0 KiB"},
      {1536, "Pulling 1/3 files, 1.5 KiB"},
      {5ull << 30, "Pulling 1/3 files, 5.0 GiB"},
      {3ull << 50, "Pulling 1/3 files, 3072.0 TiB"},  // the largest unit keeps counting
  };
  for (const auto& c : cases) EXPECT_EQ(Progress::describe("Pulling", 1, 3, c.bytes), c.text) << c.bytes;
  EXPECT_EQ(Progress::describe("Pushing", 2, 3, std::nullopt), "Pushing 2/3 files");  // bytes unknown
}

TEST(SupportProgress, HiddenProgressStillRunsTheItemOutputAndPassesItsError) {
  Progress hidden(false, "Pulling", 2);
  int printed = 0;
  EXPECT_TRUE(hidden
                  .step(10,
                        [&] {
                          ++printed;
                          return mirelo::support::ok();
                        })
                  .has_value());
  const auto failed =
      hidden.step(10, [] { return mirelo::support::Status(mirelo::support::fail("broken pipe")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "broken pipe");
  EXPECT_EQ(printed, 1);
}
