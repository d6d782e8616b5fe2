#pragma once
// Small pieces shared by pull, push, dev and diff (internal to the commands module).

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/transfer_pool.hpp"
#include "config/config.hpp"
#include "platform/fs.hpp"
#include "platform/signals.hpp"
#include "platform/streams.hpp"
#include "support/error.hpp"
#include "support/output.hpp"
#include "support/progress.hpp"
#include "workspace/local_theme.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::commands::sync {

// The remote paths that the selection accepts, keeping the list's (byte) order.
inline std::vector<workspace::ThemePath> selected_paths(const workspace::LocalTheme& theme,
                                                        const std::vector<workspace::ThemePath>& remote) {
  std::vector<workspace::ThemePath> kept;
  for (const workspace::ThemePath& path : remote) {
    if (theme.selects(path)) kept.push_back(path);
  }
  return kept;
}

// One progress line in text mode ("pulled assets/a.css"); JSON mode prints only the result.
// Never fails: a reader that went away (`| head -1`) does not cut the transfer short, and
// the command's final result reports the failed write instead.
inline support::Status print_progress(const config::ResolvedConfig& config, std::string_view word,
                                      const workspace::ThemePath& path) {
  if (config.json) return support::ok();
  std::string line(word);
  line += ' ';
  line += path.view();
  support::emit_progress(line);
  return support::ok();
}

// Whether long work may draw a live progress line: only on an interactive terminal, never
// with --json, and not when NO_COLOR is set or the terminal is dumb.
inline bool progress_shown(const config::ResolvedConfig& config) {
  return support::progress_wanted({.standard_error_is_terminal = platform::standard_error_is_terminal(),
                                   .json = config.json,
                                   .no_color = config.display.no_color,
                                   .dumb_terminal = config.display.dumb_terminal});
}

// The clients of one command's transfers: as many as the transfers in flight, each polling the
// stop flag, with the configured retries.
inline support::Result<api::TransferClients> transfer_clients(
    const config::ResolvedConfig& config, std::function<bool()> cancel = platform::stop_requested) {
  return api::TransferClients::build(
      config, {.limits = {}, .cancel = std::move(cancel), .retries = config.retries}, config.transfers);
}

// Whether an upload creates the file (POST) or replaces it (PATCH).
inline api::RemoteState remote_state(const std::set<workspace::ThemePath>& remote,
                                     const workspace::ThemePath& path) {
  return remote.contains(path) ? api::RemoteState::exists : api::RemoteState::missing;
}

// The paths of a file set, in its order, so transfers can be numbered.
inline std::vector<workspace::ThemePath> paths_of(const workspace::SelectedFileSet& files) {
  std::vector<workspace::ThemePath> paths;
  paths.reserve(files.size());
  for (const auto& entry : files) paths.push_back(entry.first);
  return paths;
}

// Two theme paths that the destination's file system takes for one file.
inline support::Error one_file_here(const workspace::ThemePath& first, const workspace::ThemePath& second) {
  return support::Error(first.str() + " and " + second.str() +
                        " differ only in case or Unicode form; this file system cannot hold both");
}

inline support::JsonValue path_array(const auto& paths) {
  support::JsonValue array = support::JsonValue::array();
  for (const workspace::ThemePath& path : paths) array.push_back(path.str());
  return array;
}

}  // namespace mirelo::commands::sync
