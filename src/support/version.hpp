#pragma once
// The program's version, linked in separately so a test build can report another one.

#include <string>
#include <string_view>

namespace mirelo::support {

// "0.1.2" in a release build.
std::string_view program_version();

// "mirelo/{version}", sent with every request.
inline std::string user_agent() {
  return "mirelo/" + std::string(program_version());
}

}  // namespace mirelo::support
