/*
 * Keeps one static table of theme commands that parse but always fail, each with the capability it
 * lacks, and formats the error that names it. reserved_commands hands out a view of that table
 * without copying, so the manual page and the command runner read the same entries in the same
 * order for the whole run.
 */
#include "cli/reserved.hpp"

#include <array>
#include <string>

namespace mirelo::cli {

namespace {

// The declared size must equal the number of initialisers; each name is the text typed after
// theme, so a two-word name such as metafields pull is matched as a whole.
constexpr std::array<ReservedCommand, 11> kReservedCommands{{
    {"list", "shop-scoped theme catalog API (IDs, names, live/sandbox status)"},
    {"delete",
     "theme deletion API with active-theme protection; file deletion is available through push/dev --delete"},
    {"duplicate", "theme creation/copy API and a new theme token"},
    {"publish", "authenticated theme activation API and live-theme guard"},
    {"rename", "theme rename API that updates active theme references"},
    {"share", "unpublished theme creation and a signed preview link API"},
    {"preview", "per-theme signed preview sessions and JSON overrides API"},
    {"profile", "server-side Liquid timing and source-map API"},
    {"console", "sandboxed Liquid evaluation API with real shop context"},
    {"language-server",
     "a local Liquid language server implementation; Zedu schema export is needed for Halvaro-specific "
     "objects and filters"},
    {"metafields pull",
     "shop-scoped authenticated metafield definitions/data API; the theme token only grants file access"},
}};

}  // namespace

std::span<const ReservedCommand> reserved_commands() {
  return kReservedCommands;
}

support::Error unavailable_command_error(std::string_view name, std::string_view capability) {
  return support::Error("theme " + std::string(name) + " is unavailable: requires " +
                        std::string(capability) + ". See TODO.txt and the Zedu roadmap.");
}

}  // namespace mirelo::cli
