#pragma once
// The theme commands: each takes its argument record and the resolved configuration,
// prints its result through emit_result, and returns success or an error.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "config/config.hpp"
#include "support/error.hpp"
#include "workspace/selection.hpp"

namespace mirelo::commands {

namespace fs = std::filesystem;
using config::ResolvedConfig;
using support::Status;
using workspace::Selection;

struct Pull {
  Selection selection;
  bool force = false;
  bool dry_run = false;
};

struct Push {
  Selection selection;
  bool dry_run = false;
  bool delete_remote = false;  // --delete
  bool yes = false;
};

struct Dev {
  Selection selection;
  bool no_initial_push = false;
  bool delete_remote = false;  // --delete
  std::uint64_t interval = 500;  // milliseconds, >= 100
  std::optional<std::uint64_t> iterations;
};

struct Init {
  fs::path path = "my-theme";
  std::optional<fs::path> source;
};

struct Package {
  Selection selection;
  fs::path output = "theme.zip";
  bool force = false;
};

Status pull(const Pull& args, const ResolvedConfig& config);
Status push(const Push& args, const ResolvedConfig& config);
Status dev(const Dev& args, const ResolvedConfig& config);
Status info(const ResolvedConfig& config);
Status open(const ResolvedConfig& config);
Status files(const ResolvedConfig& config);
Status diff(const Selection& selection, const ResolvedConfig& config);
Status init(const Init& args, const ResolvedConfig& config);
Status package(const Package& args, const ResolvedConfig& config);

}  // namespace mirelo::commands
