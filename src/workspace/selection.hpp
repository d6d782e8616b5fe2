#pragma once
// Which files take part in a command, and the scan of a local theme directory.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/sha256.hpp"
#include "workspace/glob.hpp"

namespace mirelo::workspace {

namespace fs = std::filesystem;

struct Selection {
  fs::path path = ".";
  std::vector<std::string> only;
  std::vector<std::string> ignore;
  bool ignore_settings = false;
};

struct SelectionMatcher {
  std::vector<Glob> only;
  std::vector<Glob> ignore;  // --ignore patterns, then .themeignore patterns
  bool ignore_settings = false;
};

// Theme path -> SHA-256 of the file's bytes, ascending by bytes of the path.
using SelectedFileSet = std::map<std::string, support::Digest>;

// Compiles the selection, reading the theme directory's .themeignore when present.
support::Result<SelectionMatcher> build_selection_matcher(const Selection& selection);
bool is_selected(const SelectionMatcher& matcher, std::string_view path);
// Walks the nine theme directories under `root`; reads and hashes every selected file.
support::Result<SelectedFileSet> scan_theme_directory(const fs::path& root, const SelectionMatcher& matcher);

}  // namespace mirelo::workspace
