#pragma once
// The process environment.

#include <optional>
#include <string>

namespace mirelo::platform {

// Value of an environment variable, if set (possibly empty).
std::optional<std::string> environment_variable(const char* name);

}  // namespace mirelo::platform
