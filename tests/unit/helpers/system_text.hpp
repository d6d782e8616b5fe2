#pragma once
// The system's own text for the file errors that tests expect, as the platform layer passes
// it on: strerror on POSIX, the system's message table on Windows.

#include <string>

#include "platform/fs.hpp"

namespace mirelo::testing {

// What reading `missing` (which must not exist) fails with.
inline std::string not_found_text(const std::filesystem::path& missing) {
  return mirelo::platform::read_file(missing).error().display();
}

// What reading the directory `folder` as a file fails with.
inline std::string directory_text(const std::filesystem::path& folder) {
  return mirelo::platform::read_file(folder).error().display();
}

}  // namespace mirelo::testing
