#include <array>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "commands/local_theme.hpp"
#include "platform/fs.hpp"
#include "support/output.hpp"
#include "workspace/safe_write.hpp"

namespace mirelo::commands {

namespace {

using workspace::Replace;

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

Status write_new_file(const fs::path& destination, std::string_view path, std::string_view bytes) {
  TRY_ASSIGN(target, workspace::resolve_theme_file(destination, path));
  return workspace::write_file_atomically(target, bytes, Replace::no);
}

Status write_starter(const fs::path& destination) {
  for (const StarterFile& file : kStarter) TRY(write_new_file(destination, file.path, file.content));
  return support::ok();
}

// The source's own .themeignore applies; no other patterns do.
Status copy_theme(const fs::path& source, const fs::path& destination) {
  Selection selection;
  selection.path = source;
  TRY_ASSIGN(files, local::scan(selection));
  if (files.empty()) return support::fail("Starter contains no theme files");
  for (const auto& entry : files) {
    TRY_ASSIGN(bytes, local::read_theme_file(source, entry.first));
    TRY(write_new_file(destination, entry.first, bytes));
  }
  return support::ok();
}

}  // namespace

Status init(const Init& args, const ResolvedConfig& config) {
  const std::string shown = args.path.string();
  // An empty destination would mean the current directory, which always exists.
  if (args.path.empty()) return support::fail("Invalid destination root");
  if (platform::exists(args.path)) return support::fail("Destination already exists: " + shown);
  if (args.source) {
    TRY(copy_theme(*args.source, args.path));
  } else {
    TRY(write_starter(args.path));
  }
  return support::emit_result(config.json, {{"command", "init"}, {"path", shown}},
                              "Theme created at " + shown);
}

}  // namespace mirelo::commands
