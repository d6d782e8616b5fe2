// The /tree body parser. Input: any bytes as the response body.
// Every outcome is either one of the listing's fixed errors, or a sorted, duplicate-free
// list of safe theme paths that reads back unchanged when served as a flat tree.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/tree.hpp"
#include "fuzz_check.hpp"
#include "workspace/theme_path.hpp"

using namespace mirelo;

namespace {

void check_error(const support::Error& error) {
  const std::string& message = error.message();
  if (message == "Invalid /tree response") {
    FUZZ_CHECK(error.cause() != nullptr && !error.cause()->message().empty());
    return;
  }
  if (message == "Unexpected node type in /tree") {
    FUZZ_CHECK(error.cause() == nullptr);
    return;
  }
  // A refused path is named as the cause.
  FUZZ_CHECK(message == "Unsafe theme path" || message == "Unsafe or nonportable theme path");
  FUZZ_CHECK(error.cause() != nullptr && error.cause()->message().ends_with("\" in the remote theme"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto paths = api::parse_remote_tree(body);
  if (!paths) {
    check_error(paths.error());
    return 0;
  }
  FUZZ_CHECK(std::adjacent_find(paths->begin(), paths->end(),
                                [](const workspace::ThemePath& a, const workspace::ThemePath& b) {
                                  return a >= b;
                                }) == paths->end());
  nlohmann::json flat = nlohmann::json::array();
  for (const auto& path : *paths) {
    FUZZ_CHECK(workspace::validate_theme_path(path.str()).has_value());
    flat.push_back({{"path", path.str()}, {"type", "file"}});
  }
  const auto again = api::parse_remote_tree(flat.dump());
  FUZZ_CHECK(again && *again == *paths);
  return 0;
}
