/*
 * Gives the program version from MIRELO_VERSION, fixed at build time.
 */
#include "support/version.hpp"

namespace mirelo::support {

std::string_view program_version() {
  return MIRELO_VERSION;
}

}  // namespace mirelo::support
