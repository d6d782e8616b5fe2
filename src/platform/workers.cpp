#include "platform/workers.hpp"

#include <algorithm>
#include <charconv>

namespace mirelo::platform {

namespace {

constexpr std::size_t kMaxJobs = 64;
// More threads than this only add memory: the disk or the one connection is the limit then.
constexpr std::size_t kMaxDefaultJobs = 8;

}  // namespace

std::size_t worker_count(std::optional<std::string_view> requested) {
  if (const auto value = requested) {
    std::size_t jobs = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, jobs);
    if (error == std::errc() && stop == end && jobs >= 1 && jobs <= kMaxJobs) return jobs;
  }
  return std::clamp<std::size_t>(usable_processors(), 1, kMaxDefaultJobs);
}

}  // namespace mirelo::platform
