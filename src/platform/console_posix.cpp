#include "platform/console.hpp"

namespace mirelo::platform {

// POSIX streams never translate line ends.
void prepare_standard_streams() {}

}  // namespace mirelo::platform
