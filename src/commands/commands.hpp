#pragma once
// The theme commands: each is an argument record and its entry `run`, which takes the record
// and the resolved configuration, prints its result through emit_result, and returns success
// or an error. One overload per record lets the runner dispatch with one visit, and a record
// without its entry does not compile.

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
  bool delete_remote = false;    // --delete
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

struct Check {
  Selection selection;
};

struct Diff {
  Selection selection;
};

// Commands without arguments of their own.
struct Info {};
struct Open {};
struct Files {};

Status run(const Pull& args, const ResolvedConfig& config);
Status run(const Push& args, const ResolvedConfig& config);
Status run(const Dev& args, const ResolvedConfig& config);
Status run(const Info& args, const ResolvedConfig& config);
Status run(const Open& args, const ResolvedConfig& config);
Status run(const Init& args, const ResolvedConfig& config);
// Prints the diagnostics; fails with "Theme checks failed" when there are any. Lives in lint/.
Status run(const Check& args, const ResolvedConfig& config);
Status run(const Package& args, const ResolvedConfig& config);
Status run(const Files& args, const ResolvedConfig& config);
Status run(const Diff& args, const ResolvedConfig& config);

}  // namespace mirelo::commands
