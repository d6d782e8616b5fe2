/*
 * Defines the workspace entry points with bodies that do no work. Every function returning a
 * Result or Status fails with the single message "not implemented", each predicate answers false,
 * and Glob::Program has no members.
 */
#include "workspace/safe_write.hpp"
#include "workspace/selection.hpp"
#include "workspace/theme_path.hpp"
namespace mirelo::workspace {
struct Glob::Program {};
Result<fs::path> validate_theme_path(std::string_view) { return support::fail("not implemented"); }
Status check_file_limits(std::string_view, std::uint64_t) { return support::fail("not implemented"); }
bool is_theme_file_path(std::string_view) { return false; }
support::Result<Glob> Glob::compile(std::string_view) { return support::fail("not implemented"); }
bool Glob::matches(std::string_view) const { return false; }
support::Result<SelectionMatcher> build_selection_matcher(const Selection&) { return support::fail("not implemented"); }
// is_selected and is_theme_file_path answer false for any path, so every path counts as neither
// selected nor a theme file.
bool is_selected(const SelectionMatcher&, std::string_view) { return false; }
support::Result<SelectedFileSet> scan_theme_directory(const fs::path&, const SelectionMatcher&) { return support::fail("not implemented"); }
support::Result<fs::path> resolve_theme_file(const fs::path&, std::string_view) { return support::fail("not implemented"); }
support::Status write_file_atomically(const fs::path&, std::string_view, Replace) { return support::fail("not implemented"); }
}
