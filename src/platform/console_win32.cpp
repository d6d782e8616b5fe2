#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/console.hpp"

namespace mirelo::platform {

void prepare_standard_streams() {
  // A stream without a handle (a detached process) has no mode to set; failing is harmless.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace mirelo::platform
