#pragma once
// A temporary directory for one test, removed with everything in it afterwards.

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    // A random name created exclusively, like mkdtemp, which Windows lacks.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = fs::temp_directory_path() / ("mirelo-test-" + std::to_string(random()));
      if (fs::create_directory(candidate)) {
        // Canonical, so tests can compare against resolved paths.
        path_ = fs::canonical(candidate);
        return;
      }
    }
    throw std::runtime_error("cannot create a scratch directory");
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& relative) const { return path_ / relative; }

  fs::path write(const fs::path& relative, std::string_view bytes) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  fs::path mkdir(const fs::path& relative) const {
    fs::create_directories(path_ / relative);
    return path_ / relative;
  }
  fs::path symlink(const fs::path& target, const fs::path& relative) const {
    fs::create_directories((path_ / relative).parent_path());
    fs::create_symlink(target, path_ / relative);
    return path_ / relative;
  }

  // Names of files in `relative` ending in ".tmp": what a failed write must never leave.
  std::vector<std::string> temporary_files(const fs::path& relative = {}) const {
    std::vector<std::string> found;
    std::error_code code;
    for (const auto& entry : fs::recursive_directory_iterator(path_ / relative, code))
      if (entry.path().filename().string().ends_with(".tmp"))
        found.push_back(entry.path().filename().string());
    return found;
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path path_;
};

}  // namespace mirelo::testing
