// The release manifest reader and the stable version grammar. Input: any bytes, read
// both as a manifest body and as a version text.
// A manifest either fails with one fixed message whose cause names a line and column
// inside the body, or reads back unchanged when written out again; a version either
// fails with one of its two messages or is exactly the canonical form of its numbers.

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "update/manifest.hpp"

using namespace mirelo;

namespace {

void check_manifest(std::string_view body) {
  const auto manifest = update::parse_manifest(body);
  if (!manifest) {
    FUZZ_CHECK(manifest.error().message() == "Invalid release manifest");
    const support::Error* cause = manifest.error().cause();
    FUZZ_CHECK(cause != nullptr && cause->cause() == nullptr);
    static const std::regex position(".+ at line ([0-9]+) column ([0-9]+)");
    std::smatch match;
    FUZZ_CHECK(std::regex_match(cause->message(), match, position));
    const auto lines = static_cast<unsigned long long>(std::count(body.begin(), body.end(), '\n')) + 1;
    FUZZ_CHECK(std::stoull(match[1].str()) <= lines);
    return;
  }
  nlohmann::json assets = nlohmann::json::array();
  for (const auto& asset : manifest->assets)
    assets.push_back({{"file", asset.file}, {"bytes", asset.bytes}, {"sha256", asset.sha256}});
  const nlohmann::json written = {{"version", manifest->version}, {"assets", assets}};
  const auto again = update::parse_manifest(written.dump());
  FUZZ_CHECK(again && again->version == manifest->version && again->assets.size() == manifest->assets.size());
  for (std::size_t index = 0; index < manifest->assets.size(); ++index) {
    FUZZ_CHECK(again->assets[index].file == manifest->assets[index].file);
    FUZZ_CHECK(again->assets[index].bytes == manifest->assets[index].bytes);
    FUZZ_CHECK(again->assets[index].sha256 == manifest->assets[index].sha256);
  }
  const auto selected = update::select_platform_asset(*manifest, update::platform_asset_name());
  if (selected) {
    FUZZ_CHECK(selected->file == update::platform_asset_name());
    FUZZ_CHECK(selected->bytes >= 1 && selected->bytes <= update::kMaxAssetBytes);
    FUZZ_CHECK(update::is_sha256_hex(selected->sha256));
  } else {
    FUZZ_CHECK(selected.error().message() == "Release has no binary for this platform" ||
               selected.error().message() == "Invalid platform asset in release manifest");
  }
}

void check_version(std::string_view text) {
  const auto version = update::parse_stable_version(text);
  if (!version) {
    const std::string& message = version.error().message();
    FUZZ_CHECK(message == "Invalid stable release version" ||
               (message == "number too large to fit in target type" && text.size() <= 32));
    return;
  }
  const std::string canonical = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                                std::to_string(version->patch);
  FUZZ_CHECK(canonical == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_manifest(bytes);
  check_version(bytes);
  return 0;
}
