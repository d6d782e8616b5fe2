#include <array>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "support/output.hpp"
#include "workspace/local_theme.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::commands {

namespace {

using platform::Replace;
using workspace::LocalTheme;
using workspace::ThemePath;

struct StarterFile {
  std::string_view path;
  std::string_view content;
};

// The minimal theme that passes theme check, in the order it is written.
// clang-format off
constexpr std::array<StarterFile, 5> kStarter{{
    {"layout/theme.liquid",
     "<!doctype html>\n"
     "<html lang=\"{{ request.locale.iso_code }}\">\n"
     "<head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
     "<title>{{ page_title }}</title>\n"
     "{{ content_for_header }}\n"
     "{{ 'theme.css' | asset_url | stylesheet_tag }}</head>\n"
     "<body>{{ content_for_layout }}</body></html>\n"},
    {"templates/index.liquid",
     "<main><h1>{{ shop.name }}</h1><p>Dein neues Halvaro Theme.</p></main>\n"},
    {"assets/theme.css",
     "body{font-family:system-ui,sans-serif;margin:3rem auto;max-width:70rem;padding:0 1.5rem}\n"},
    {"config/settings_schema.json",
     "[{\"name\":\"theme_info\",\"theme_name\":\"My Theme\",\"theme_author\":\"Halvaro\","
     "\"theme_version\":\"1.0.0\"}]\n"},
    {"config/settings_data.json",
     "{\"current\":{}}\n"},
}};
// clang-format on

// Never replaces a file: the new theme's directory did not exist a moment ago.
Status add_theme_file(LocalTheme& theme, const ThemePath& path, std::string_view bytes) {
  TRY_ASSIGN(target, theme.destination(path));
  return platform::write_file_atomically(target, bytes, Replace::no);
}

Status write_starter(LocalTheme& theme) {
  for (const StarterFile& file : kStarter) {
    // The starter's names are our own; they pass as any theme path must.
    TRY_ASSIGN(path, workspace::validate_theme_path(file.path));
    TRY(add_theme_file(theme, path, file.content));
  }
  return support::ok();
}

// The source's own .themeignore applies; no other patterns do.
Status copy_theme(const fs::path& source, LocalTheme& theme, std::size_t workers) {
  Selection selection;
  selection.path = source;
  TRY_ASSIGN(starter, LocalTheme::select(selection));
  // Each file is read when it is copied, so the scan need not read it first.
  TRY_ASSIGN(files, starter.scan({.content = workspace::ScanContent::size_only, .workers = workers}));
  if (files.empty()) return support::fail("Starter contains no theme files");
  for (const auto& entry : files) {
    TRY_ASSIGN(bytes, starter.read(entry.first));
    TRY(add_theme_file(theme, entry.first, bytes));
  }
  return support::ok();
}

}  // namespace

Status run(const Init& args, const ResolvedConfig& config) {
  const std::string shown = args.path.string();
  // An empty destination would mean the current directory, which always exists.
  if (args.path.empty()) return support::fail("Invalid destination root");
  if (platform::exists(args.path)) return support::fail("Destination already exists: " + shown);
  LocalTheme theme = LocalTheme::whole(args.path);
  if (args.source) {
    TRY(copy_theme(*args.source, theme, config.workers));
  } else {
    TRY(write_starter(theme));
  }
  return support::emit_result(config.json, {{"command", "init"}, {"path", shown}},
                              "Theme created at " + shown);
}

}  // namespace mirelo::commands
