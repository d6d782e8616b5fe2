#pragma once
// How many threads a bulk step (hashing, compressing, flushing) may keep busy.

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirelo::platform {

// `requested` (MIRELO_JOBS, read at the entry) when it holds a whole number from 1 to 64
// (other values are ignored), otherwise the processors this process may run on, at most 8.
std::size_t worker_count(std::optional<std::string_view> requested);

// The processors this process may run on (the system-specific part of worker_count).
std::size_t usable_processors();

}  // namespace mirelo::platform
