#pragma once
// The release manifest, stable release versions and the choice of this platform's asset.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace mirelo::update {

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Component by component, each as an unsigned number.
  auto operator<=>(const ReleaseVersion&) const = default;
};

struct Asset {
  std::string file;
  std::uint64_t bytes = 0;
  std::string sha256;  // as the manifest holds it (either letter case)
};

struct Manifest {
  std::string version;  // as received
  std::vector<Asset> assets;
};

// Largest asset the program will download (64 MiB).
inline constexpr std::uint64_t kMaxAssetBytes = 64ull * 1024 * 1024;

// "major.minor.patch" with no leading zeros, at most 32 bytes; fails with
// "Invalid stable release version" or "number too large to fit in target type".
support::Result<ReleaseVersion> parse_stable_version(std::string_view text);

// Strict reading of a manifest body; any fault is "Invalid release manifest" with the
// reader's description (naming the key, line and column) as its cause.
support::Result<Manifest> parse_manifest(std::string_view body);

// "mirelo-{os}-{arch}" of the build, fixed at compile time.
std::string_view platform_asset_name();
// The file name suffix of executables on this platform (empty here).
std::string_view executable_extension();

// The single asset named `name`, with a plausible size and digest.
support::Result<Asset> select_platform_asset(const Manifest& manifest, std::string_view name);

// "{base}/{version}/{file}"; `base` has no trailing "/".
std::string asset_download_url(std::string_view base, std::string_view version, std::string_view file);

// True for 64 hexadecimal digits in either letter case.
bool is_sha256_hex(std::string_view text);

}  // namespace mirelo::update
