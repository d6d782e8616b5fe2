#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/handle.hpp"

namespace mirelo::platform {

NativeHandle OwnedHandle::closed() {
  return -1;
}

bool OwnedHandle::valid() const {
  return handle_ >= 0;
}

void OwnedHandle::reset() {
  if (valid()) ::close(handle_);
  handle_ = closed();
}

support::Status OwnedHandle::close() {
  const int fd = release();
  // POSIX leaves the descriptor closed even when close reports an error, so never retry.
  if (fd >= 0 && ::close(fd) != 0) return support::fail(std::strerror(errno));
  return {};
}

}  // namespace mirelo::platform
