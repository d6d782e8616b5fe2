#pragma once
// Path glob patterns: whole-path, case-sensitive, "/" the only separator,
// *, ?, [classes], ** as a whole component, nested {a,b} alternates.

#include <memory>
#include <string_view>

#include "support/error.hpp"

namespace mirelo::workspace {

class Glob {
 public:
  // Compiles once; the error is "error parsing glob '{pattern}': {reason}".
  static support::Result<Glob> compile(std::string_view pattern);
  // Matches the whole path; runs without exponential backtracking.
  bool matches(std::string_view path) const;

 private:
  struct Program;
  std::shared_ptr<const Program> program_;
};

}  // namespace mirelo::workspace
