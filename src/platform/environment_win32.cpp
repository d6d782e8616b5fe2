#include "platform/environment.hpp"
#include "platform/win32.hpp"

namespace mirelo::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = win32::widen(name);
  // The call returns 0 both for a missing and for an empty variable; the error code tells them apart.
  ::SetLastError(ERROR_SUCCESS);
  const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The size asked for counts the terminator, so an empty variable asks for 1 and reads as 0.
  std::wstring value(needed, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  if (length >= needed) return std::nullopt;
  value.resize(length);
  return win32::narrow(value);
}

}  // namespace mirelo::platform
