#pragma once
// The rules of the daily automatic update: switches, the state directory and the stamp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/update.hpp"

namespace mirelo::update {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kStampInterval = 86400;

// True for "0", "false" or "off" in any letter case (MIRELO_AUTO_UPDATE).
bool switched_off(const std::optional<std::string>& value);

// True when any component of `path` is exactly "target" (a development build).
bool inside_target_directory(const fs::path& path);

// LOCALAPPDATA, else HOME/.cache, else USERPROFILE/.cache; none when none is usable.
std::optional<fs::path> state_directory(const StateVariables& variables);

// updates directory / sha256 hex of the executable path (invalid UTF-8 replaced).
fs::path stamp_path(const fs::path& updates_directory, const fs::path& executable);

// Whether the stamp's content records an attempt less than a day before `now`
// (seconds since 1970; none when the clock reads earlier than that).
bool stamp_is_recent(std::string_view content, std::optional<std::uint64_t> now);

}  // namespace mirelo::update
