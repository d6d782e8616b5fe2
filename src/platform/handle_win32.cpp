#include "platform/handle.hpp"
#include "platform/win32.hpp"

namespace mirelo::platform {

NativeHandle OwnedHandle::closed() {
  return INVALID_HANDLE_VALUE;
}

bool OwnedHandle::valid() const {
  // Some calls report failure with INVALID_HANDLE_VALUE, others with a null handle.
  return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
}

void OwnedHandle::reset() {
  if (valid()) ::CloseHandle(handle_);
  handle_ = closed();
}

support::Status OwnedHandle::close() {
  HANDLE handle = release();
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr && !::CloseHandle(handle))
    return support::fail(win32::last_error());
  return {};
}

}  // namespace mirelo::platform
