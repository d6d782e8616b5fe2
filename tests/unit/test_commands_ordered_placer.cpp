#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/ordered_placer.hpp"
#include "helpers/scratch_dir.hpp"

namespace mirelo::commands {
namespace {

namespace fs = std::filesystem;
using platform::Replace;
using platform::StagedFile;
using testing::ScratchDir;

workspace::ThemePath theme_path(std::string_view text) {
  return *workspace::validate_theme_path(text);
}

// The one hidden temporary file in `folder`.
fs::path temporary_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".mirelo-")) return entry.path();
  return {};
}

// A folder that folds names makes a second name find the first file: here a hard link made
// before anything is in place, to the temporary file that becomes assets/A.css. Writing
// assets/b.css over it must fail however the run was told to replace, and keep A.css whole.
// (Not a case pair: on Windows their temporary names would meet before the writer does.)
TEST(CommandsOrderedPlacer, NeverReplacesAFileItPlacedUnderAnotherName) {
  for (const Replace replace : {Replace::yes, Replace::no}) {
    ScratchDir dir;
    config::ResolvedConfig config;
    config.json = true;  // no progress lines on the test's output
    support::Progress shown(false, "Pulling", 2);
    auto upper = StagedFile::write(dir / "assets/A.css", "upper");
    ASSERT_TRUE(upper) << upper.error().display();
    ASSERT_TRUE(upper->flush());  // closed, so that Windows lets it be linked
    fs::create_hard_link(temporary_in(dir / "assets"), dir / "assets/b.css");
    auto other = StagedFile::write(dir / "assets/b.css", "other");
    ASSERT_TRUE(other) << other.error().display();

    OrderedPlacer writer(config, replace, shown);
    ASSERT_TRUE(writer.submit(theme_path("assets/A.css"), std::move(*upper), 5));
    (void)writer.submit(theme_path("assets/b.css"), std::move(*other), 5);
    const auto finished = writer.finish();

    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().display(),
              "assets/A.css and assets/b.css differ only in case or Unicode form; this file system cannot "
              "hold both");
    EXPECT_EQ(ScratchDir::read(dir / "assets/A.css"), "upper");
    EXPECT_EQ(ScratchDir::read(dir / "assets/b.css"), "upper");
    EXPECT_EQ(dir.temporary_files(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace mirelo::commands
