/*
 * Turns a release manifest body into a Manifest and provides the version, asset and URL rules that
 * go with it. parse_manifest first parses the whole text with repeated keys allowed, then hands
 * both the text and the parsed value to ManifestReader. The reader looks up each member in the
 * text through a JsonLocator before reading it from the parsed value, so every fault can report a
 * line and column. Members are checked in a fixed order: version, then assets, and for each asset
 * file, bytes and sha256. The first fault ends the read.
 */
#include "update/manifest.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/json_locator.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"

namespace mirelo::update {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;

// Checked before the text is split, so overlong input is refused before any number is parsed.
constexpr std::size_t kMaxVersionBytes = 32;

bool is_canonical_number(std::string_view part) {
  // "0" passes but "00", "01" and an empty part do not; signs and spaces fail the digit test
  // below.
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
  return std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
}

// How a value that has the wrong type is named in a fault description.
std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      // Dumped as JSON with its quotes; bytes that are not valid UTF-8 are replaced instead of
      // making dump throw.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

// Walks the parsed value and the text side by side, so every fault can name its position.
class ManifestReader {
 public:
  ManifestReader(std::string_view body, const json& root) : locator_(body), root_(root) {}

  Result<Manifest> read() {
    const std::size_t start = locator_.root();
    // A non-object root is reported at the end of its value, since it has no members to point to.
    if (!root_.is_object()) return fault(wrong_type(root_, "struct Manifest"), locator_.value_end(start));
    Manifest manifest;
    TRY_ASSIGN(version_at, member(start, "version"));
    // member() has already found exactly one "version" key in the text, so at() cannot miss here.
    const json& version = root_.at("version");
    if (!version.is_string()) return fault(wrong_type(version, "a string"), locator_.value_end(version_at));
    manifest.version = version.get<std::string>();
    TRY_ASSIGN(assets_at, member(start, "assets"));
    const json& assets = root_.at("assets");
    if (!assets.is_array()) return fault(wrong_type(assets, "a sequence"), locator_.value_end(assets_at));
    const auto offsets = locator_.elements(assets_at);
    // Assets are checked in order and the first bad one stops the read; an empty array yields a
    // manifest with no assets.
    for (std::size_t index = 0; index < assets.size(); ++index) {
      // The counts agree for well-formed text; the fallback only keeps a reader bug in bounds.
      const std::size_t at = index < offsets.size() ? offsets[index] : assets_at;
      TRY_ASSIGN(asset, read_asset(assets[index], at));
      manifest.assets.push_back(std::move(asset));
    }
    return manifest;
  }

 private:
  Result<Asset> read_asset(const json& value, std::size_t start) {
    if (!value.is_object()) return fault(wrong_type(value, "struct Asset"), locator_.value_end(start));
    Asset asset;
    TRY_ASSIGN(file_at, member(start, "file"));
    if (!value.at("file").is_string())
      return fault(wrong_type(value.at("file"), "a string"), locator_.value_end(file_at));
    asset.file = value.at("file").get<std::string>();
    TRY_ASSIGN(bytes_at, member(start, "bytes"));
    const json& bytes = value.at("bytes");
    // A negative integer is a signed integer that is not unsigned, so -1 gives "invalid value:
    // integer `-1`, expected u64". A float such as 1.5 falls to the next line and gives "invalid
    // type".
    if (bytes.is_number_integer() && !bytes.is_number_unsigned())
      return fault("invalid value: " + describe_value(bytes) + ", expected u64",
                   locator_.value_end(bytes_at));
    if (!bytes.is_number_unsigned()) return fault(wrong_type(bytes, "u64"), locator_.value_end(bytes_at));
    asset.bytes = bytes.get<std::uint64_t>();
    TRY_ASSIGN(sha_at, member(start, "sha256"));
    if (!value.at("sha256").is_string())
      return fault(wrong_type(value.at("sha256"), "a string"), locator_.value_end(sha_at));
    asset.sha256 = value.at("sha256").get<std::string>();
    return asset;
  }

  // Offset of the value of the one member `key` of the object at `object_start`.
  Result<std::size_t> member(std::size_t object_start, std::string_view key) {
    const auto found = locator_.members(object_start, key);
    if (found.empty())
      return fault("missing field `" + std::string(key) + "`", locator_.value_end(object_start));
    // A repeat is reported at the end of its second key, so the position points at the repeat
    // itself.
    if (found.size() > 1) return fault("duplicate field `" + std::string(key) + "`", found[1].key_end);
    return found.front().value_start;
  }

  static std::string wrong_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
  }

  std::unexpected<support::Error> fault(std::string reason, std::size_t offset) const {
    // Turns the byte offset into the line and column that the description names.
    const auto [line, column] = locator_.position(offset);
    support::JsonError error{std::move(reason), line, column};
    return fail("Invalid release manifest", support::Error(error.describe()));
  }

  support::JsonLocator locator_;
  const json& root_;
};

}  // namespace

Result<ReleaseVersion> parse_stable_version(std::string_view text) {
  constexpr const char* kInvalid = "Invalid stable release version";
  if (text.size() > kMaxVersionBytes) return fail(kInvalid);
  const auto parts = support::split(text, '.');
  if (parts.size() != 3 || !std::ranges::all_of(parts, is_canonical_number)) return fail(kInvalid);
  std::uint64_t numbers[3];
  for (std::size_t index = 0; index < 3; ++index) {
    const auto number = support::parse_u64(parts[index]);
    // Only overflow fails here, because the digits were already checked;
    // "99999999999999999999.0.0" fits in 32 bytes but exceeds a u64.
    if (!number) return fail("number too large to fit in target type");
    numbers[index] = *number;
  }
  return ReleaseVersion{numbers[0], numbers[1], numbers[2]};
}

Result<Manifest> parse_manifest(std::string_view body) {
  // Repeats are refused only for the keys the manifest defines; others are ignored whole.
  auto root = support::read_json(body, {.duplicates = support::DuplicateMembers::allow});
  if (!root) return fail("Invalid release manifest", support::Error(root.error().describe()));
  return ManifestReader(body, *root).read();
}

// Both are fixed by the build for the platform it targets ("mirelo-windows-amd64.exe", ".exe").
std::string_view platform_asset_name() {
  return MIRELO_ASSET_NAME;
}

std::string_view executable_extension() {
  return MIRELO_EXECUTABLE_SUFFIX;
}

bool is_sha256_hex(std::string_view text) {
  // Case is accepted as given here; the digest is compared lowercased at download time.
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<Asset> select_platform_asset(const Manifest& manifest, std::string_view name) {
  const auto named = [&](const Asset& asset) { return asset.file == name; };
  const auto first = std::ranges::find_if(manifest.assets, named);
  if (first == manifest.assets.end()) return fail("Release has no binary for this platform");
  // Checked only after a first match, so any second entry with the same name makes the asset
  // invalid rather than picking one of them.
  const bool listed_twice =
      std::find_if(std::next(first), manifest.assets.end(), named) != manifest.assets.end();
  // A size of 0 or more than 64 MiB, or a malformed digest, is refused before any download.
  if (listed_twice || first->bytes < 1 || first->bytes > kMaxAssetBytes || !is_sha256_hex(first->sha256))
    return fail("Invalid platform asset in release manifest");
  return *first;
}

std::string asset_download_url(std::string_view base, std::string_view version, std::string_view file) {
  std::string url(base);
  url += '/';
  url += version;
  url += '/';
  url += file;
  return url;
}

}  // namespace mirelo::update
