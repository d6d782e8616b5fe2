#include "support/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/text.hpp"

namespace mirelo::support::log {

namespace {

void write_whole(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Both may carry names from the disk or the server, which must not break the one line.
void notice(std::string_view line) {
  write_whole(one_line(line) + "\n");
}

void error(std::string_view message) {
  write_whole("error: " + one_line(message) + "\n");
}

void raw(std::string_view text) {
  write_whole(text);
}

bool debug_enabled() {
  // Read once: the switch holds for the whole run, and the variable never changes in it.
  static const bool enabled = [] {
    const char* value = std::getenv("MIRELO_DEBUG");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

void debug(std::string_view line) {
  if (debug_enabled()) write_whole("debug: " + std::string(line) + "\n");
}

}  // namespace mirelo::support::log
