// A stand-in for a downloaded release on Windows, where the update tests cannot use shell
// scripts: the test appends a trailer after the program's own bytes (the loader ignores
// data past the image) that says what to print, the exit status, and whether to hang.
//
//   \nMIRELO-FAKE-RELEASE\nprint mirelo 0.1.3\nexit 2\nhang C:\path\heartbeat\n
//
// "hang FILE" appends to FILE every 100 ms for a minute, so a test can see it was ended.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::ifstream file(std::filesystem::path(std::wstring(self, length)), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::string marker = "\nMIRELO-FAKE-RELEASE\n";
  const std::size_t start = bytes.rfind(marker);
  if (start == std::string::npos) return 99;
  std::istringstream lines(bytes.substr(start + marker.size()));
  int status = 0;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("print ")) {
      const std::string text = line.substr(6) + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else if (line.starts_with("exit ")) {
      status = std::stoi(line.substr(5));
    } else if (line.starts_with("hang ")) {
      for (int beat = 0; beat < 600; ++beat) {
        std::ofstream(line.substr(5), std::ios::app) << '.';
        Sleep(100);
      }
    }
  }
  return status;
}
