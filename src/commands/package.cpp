#include <cstdint>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/sync_common.hpp"
#include "commands/zip_writer.hpp"
#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "platform/signals.hpp"
#include "support/ordered_map.hpp"
#include "support/output.hpp"
#include "support/text.hpp"
#include "workspace/local_theme.hpp"
#include "workspace/theme_path.hpp"
#include "workspace/theme_root.hpp"

namespace mirelo::commands {

namespace {

using platform::Replace;
using support::Result;
using workspace::SelectedFileSet;

struct ArchiveTarget {
  fs::path path;  // resolved, absolute
  Replace replace = Replace::no;
};

// The archive's resolved path: its parent is held to the root rules and its name to the
// theme path rules, so "../x.zip", a linked parent or "con.zip" are refused.
Result<fs::path> resolve_archive_path(const fs::path& output) {
  fs::path absolute = output;
  if (!output.is_absolute()) {
    TRY_ASSIGN(cwd, platform::current_directory());
    absolute = cwd / output;
  }
  // The name is the last component written ("dir/x.zip/" names x.zip). An empty output,
  // "." or ".." would name the current or a parent directory, never an archive.
  fs::path parent = absolute.root_path();
  std::string name;
  for (const fs::path& part : absolute.relative_path()) {
    if (part.empty()) continue;
    if (!name.empty() && name != ".") parent /= platform::path_from_utf8(name);
    name = part.string();
  }
  if (output.empty() || name.empty() || name == "." || name == ".." || !support::is_valid_utf8(name))
    return support::fail("Invalid output path");
  if (parent.empty()) return support::fail("Invalid output parent");
  // The name comes from the command line, so it is held to the theme path rules here.
  TRY_ASSIGN(file_name, workspace::validate_theme_path(name));
  TRY_ASSIGN(located, workspace::resolve_theme_root(parent));
  return workspace::resolve_theme_file(located, file_name);
}

Result<ArchiveTarget> choose_target(const Package& args) {
  TRY_ASSIGN(path, resolve_archive_path(args.output));
  if (platform::exists(path)) {
    if (!args.force) return support::fail("Archive exists; use --force to replace it");
    return ArchiveTarget{path, Replace::yes};
  }
  return ArchiveTarget{path, args.force ? Replace::yes : Replace::no};
}

// At most this many compressed entries wait for their turn to be appended.
constexpr std::size_t kWaitingEntries = 16;
// The archive goes to its temporary file in pieces of about this size, so it is never held
// whole and the disk works while the rest is compressed.
constexpr std::size_t kWriteOutBytes = 4 * 1024 * 1024;

// Locates every selected file (and so the root, before the reads on several threads): none
// may be the archive itself.
Status check_sources(workspace::LocalTheme& theme, const SelectedFileSet& files, const fs::path& archive) {
  for (const auto& [path, scanned] : files) {
    TRY_ASSIGN(local, theme.destination(path));
    if (local == archive) return support::fail("Archive output cannot overwrite a selected theme file");
  }
  return support::ok();
}

// Each file is read and compressed on one of a few threads and appended in path order, so
// the archive is the same whatever the number of threads. The archive is written to the
// temporary sibling of `staged` as it grows; it is put in place only once complete.
Result<std::uint64_t> build_archive(workspace::LocalTheme& theme, const SelectedFileSet& files,
                                    platform::StagedFile& staged, std::size_t workers, bool show_progress) {
  support::Progress progress(show_progress, "Packaging", files.size());
  ZipWriter writer;
  writer.reserve(kWriteOutBytes + 2 * workspace::kMaxThemeFileBytes, 0);
  const auto write_out = [&staged](std::string_view bytes) { return staged.append(bytes); };
  std::vector<const workspace::ThemePath*> paths;
  paths.reserve(files.size());
  for (const auto& entry : files) paths.push_back(&entry.first);
  std::vector<Deflater> deflaters(workers);
  support::Status outcome = support::ok();
  support::ordered_map(
      paths.size(), workers, kWaitingEntries,
      [&](std::size_t index, std::size_t worker) -> Result<DeflatedEntry> {
        // The root is located by now (check_sources), so the reads only look it up.
        TRY_ASSIGN(bytes, theme.read(*paths[index]));
        return deflaters[worker].deflate(paths[index]->str(), bytes);
      },
      [&](std::size_t, Result<DeflatedEntry> entry) {
        // A stop ends the archive before its next entry; the caller's guard then removes
        // the unfinished temporary file.
        if (platform::stop_requested())
          outcome = support::fail(platform::interrupted_error());
        else if (entry) {
          outcome = writer.add_deflated(*entry);
          if (outcome && writer.buffered() >= kWriteOutBytes) outcome = writer.write_out(write_out);
          if (outcome) outcome = progress.step(entry->size);
        } else
          outcome = support::fail(std::move(entry).error());
        return outcome.has_value();
      });
  TRY(outcome);
  TRY_ASSIGN(rest, writer.finish());
  TRY(staged.append(rest));
  return writer.size();
}

}  // namespace

Status run(const Package& args, const ResolvedConfig& config) {
  TRY_ASSIGN(theme, workspace::LocalTheme::select(args.selection));
  // The files are read once, when they are archived; the scan only finds them.
  TRY_ASSIGN(files, theme.scan({.content = workspace::ScanContent::size_only, .workers = config.workers}));
  if (files.empty()) return support::fail("No selected theme files to package", theme.why_nothing_selected());
  TRY_ASSIGN(target, choose_target(args));
  TRY(check_sources(theme, files, target.path));
  TRY_ASSIGN(staged, platform::StagedFile::create(target.path));
  platform::remove_stale_temporaries(target.path.parent_path());
  TRY_ASSIGN(bytes, build_archive(theme, files, staged, config.workers, sync::progress_shown(config)));
  TRY(staged.flush());
  TRY(staged.commit(target.replace));

  const std::string output = target.path.string();
  const support::JsonValue result = {
      {"bytes", bytes}, {"command", "package"}, {"files", files.size()}, {"output", output}};
  return support::emit_result(config.json, result,
                              "Packaged " + std::to_string(files.size()) + " files \u2192 " + output);
}

}  // namespace mirelo::commands
