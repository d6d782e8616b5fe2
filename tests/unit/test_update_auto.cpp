// Switches, state directory and stamp rules of the daily automatic update.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/sha256.hpp"
#include "update/auto_update.hpp"

namespace mirelo::update {
namespace {

TEST(UpdateAuto, SwitchValues) {
  for (const char* off : {"0", "false", "FALSE", "Off", "oFf", "fAlSe"})
    EXPECT_TRUE(switched_off(off)) << off;
  for (const char* on : {"1", "true", "no", "", " off", "off ", "disabled", "\xff"})
    EXPECT_FALSE(switched_off(on)) << on;
  EXPECT_FALSE(switched_off(std::nullopt));
}

TEST(UpdateAuto, TargetComponentAtAnyDepth) {
  EXPECT_TRUE(inside_target_directory("/home/u/project/target/release/mirelo"));
  EXPECT_TRUE(inside_target_directory("/target/mirelo"));
  EXPECT_TRUE(inside_target_directory("/opt/bin/target"));
  EXPECT_FALSE(inside_target_directory("/home/u/targets/mirelo"));
  EXPECT_FALSE(inside_target_directory("/home/u/target-x/mirelo"));
  EXPECT_FALSE(inside_target_directory("/home/u/Target/mirelo"));
}

TEST(UpdateAuto, StateDirectoryPrecedence) {
  using V = StateVariables;
  // Absolute on this system: Windows wants a drive as well.
  const std::string r = fs::path("/x").is_absolute() ? "" : "C:";
  using P = std::optional<fs::path>;
  EXPECT_EQ(state_directory(V{r + "/l", r + "/h", r + "/p"}), P(r + "/l"));
  EXPECT_EQ(state_directory(V{std::nullopt, r + "/h", r + "/p"}), P(r + "/h/.cache"));
  EXPECT_EQ(state_directory(V{std::nullopt, std::nullopt, r + "/p"}), P(r + "/p/.cache"));
  EXPECT_EQ(state_directory(V{}), std::nullopt);
  // Empty or relative values would put the stamp in the current directory; they are passed over.
  EXPECT_EQ(state_directory(V{"", r + "/h", std::nullopt}), P(r + "/h/.cache"));
  EXPECT_EQ(state_directory(V{"rel", "", r + "/p"}), P(r + "/p/.cache"));
}

TEST(UpdateAuto, StampPathIsPerInstallation) {
  const fs::path updates = "/s/halvaro/mirelo/updates";
  const auto first = stamp_path(updates, "/opt/a/mirelo");
  EXPECT_EQ(first, updates / support::to_hex(support::sha256("/opt/a/mirelo")));
  EXPECT_NE(first, stamp_path(updates, "/opt/b/mirelo"));
  // Bytes that are not UTF-8 are hashed as U+FFFD (only POSIX names can hold such bytes).
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    EXPECT_EQ(stamp_path(updates, "/opt/\xff/mirelo"),
              updates / support::to_hex(support::sha256("/opt/\uFFFD/mirelo")));
  }
}

TEST(UpdateAuto, StampRecency) {
  const std::uint64_t now = 1'700'000'000;
  struct Case {
    std::string content;
    std::optional<std::uint64_t> now;
    bool recent;
  };
  const Case cases[] = {
      {std::to_string(now - 86399), now, true},
      {std::to_string(now - 86400), now, false},
      {std::to_string(now), now, true},
      {std::to_string(now + 5 * 86400), now, true},  // the future counts as just now
      {"+" + std::to_string(now - 10), now, true},
      {"00" + std::to_string(now - 10), now, true},
      {std::to_string(now - 10) + "\n", now, false},
      {" " + std::to_string(now - 10), now, false},
      {"++" + std::to_string(now - 10), now, false},
      {"+", now, false},
      {"", now, false},
      {"-5", now, false},
      {"18446744073709551616", now, false},
      {"soon", now, false},
      {"0", std::nullopt, true},  // a clock before 1970 finds every valid stamp recent
      {"x", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stamp_is_recent(c.content, c.now), c.recent) << '"' << c.content << '"';
}

}  // namespace
}  // namespace mirelo::update
