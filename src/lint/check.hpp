#pragma once
// theme check: JSON, section schemas, file limits and structure; no Liquid rendering.

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/error.hpp"
#include "workspace/selection.hpp"

namespace mirelo::lint {

struct Diagnostic {
  std::string severity = "error";
  std::string path;
  std::uint64_t line = 1;
  std::string message;
};

// Diagnostics of one theme directory, in report order, its files read on `workers` threads;
// fails on scan or read errors.
support::Result<std::vector<Diagnostic>> collect_diagnostics(const workspace::Selection& selection,
                                                             std::size_t workers = 1);

}  // namespace mirelo::lint
