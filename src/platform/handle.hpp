#pragma once
// The one owner of an open file descriptor (POSIX) or kernel handle (Windows): move-only,
// closed when dropped, so no path out of a function can leak or double-close it.

#include <utility>

#include "support/error.hpp"

namespace mirelo::platform {

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(NativeHandle handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  // False for the "no handle" values the system's calls return on failure.
  bool valid() const;
  NativeHandle get() const { return handle_; }
  // Gives up ownership without closing.
  NativeHandle release() { return std::exchange(handle_, closed()); }
  // Closes now, ignoring a failure (nothing useful can be done about it on a way out).
  void reset();
  // Closes now and reports a failure: a file's last write error may only show here.
  support::Status close();

 private:
  static NativeHandle closed();
  NativeHandle handle_ = closed();
};

}  // namespace mirelo::platform
