// The .themeignore reader, through the real file: the input becomes the file's bytes, then
// the selection is compiled and tried on a few paths. Every outcome must be a value (a
// matcher or one error line); the fixed messages keep their shape.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "workspace/selection.hpp"

namespace fs = std::filesystem;
using mirelo::workspace::Selection;

namespace {

const fs::path& theme_root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "mirelo-fuzz-themeignore-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    FUZZ_CHECK(made != nullptr);
    return fs::path(made);
  }();
  return root;
}

void check_error(const std::string& message) {
  FUZZ_CHECK(message.find('\n') == std::string::npos);
  // A pattern's failure is followed by the line that holds it.
  FUZZ_CHECK(message == ".themeignore is not valid UTF-8" ||
             message.starts_with(".themeignore negation is not supported; use --only for inclusion: line ") ||
             message.starts_with("Invalid glob: "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path file = theme_root() / ".themeignore";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Selection selection;
  selection.path = theme_root();
  const auto matcher = mirelo::workspace::build_selection_matcher(selection);
  if (!matcher) {
    check_error(matcher.error().display());
    return 0;
  }
  for (const std::string_view path : {"assets/a.css", "config/settings_data.json", "templates/x/y.liquid"})
    (void)mirelo::workspace::is_selected(*matcher, path);
  return 0;
}
