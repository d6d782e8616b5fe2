// Conformance of the URL parser with the web-platform-tests URL cases that need no base.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/url.hpp"

namespace {

using mirelo::support::parse_url;
using mirelo::support::Url;

std::string data_dir() {
  if (const char* dir = std::getenv("MIRELO_TEST_DATA_DIR")) return dir;
  return MIRELO_TEST_DATA_DIR;
}

nlohmann::json load_cases() {
  std::ifstream in(data_dir() + "/wpt-urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// The URL API's view of a parsed URL, as the test data spells it.
nlohmann::json api_view(const Url& url) {
  const auto prefixed = [](const char* mark, const std::optional<std::string>& part) {
    return part && !part->empty() ? mark + *part : std::string();
  };
  return {
      {"href", url.href()},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"hostname", url.host.value_or("")},
      {"port", url.port ? std::to_string(*url.port) : std::string()},
      {"pathname", url.pathname()},
      {"search", prefixed("?", url.query)},
      {"hash", prefixed("#", url.fragment)},
  };
}

bool is_special_input(const std::string& input) {
  // The scheme as the parser would see it: leading C0/space trimmed, tab/newline dropped, lower-cased.
  std::string scheme;
  std::size_t i = 0;
  while (i < input.size() && static_cast<unsigned char>(input[i]) <= 0x20) ++i;
  for (; i < input.size() && input[i] != ':'; ++i) {
    if (input[i] == '\t' || input[i] == '\n' || input[i] == '\r') continue;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(input[i])));
  }
  if (i == input.size()) return false;
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ws" || scheme == "wss" ||
         scheme == "file";
}

// With the opaque base "about:blank" only a fragment can be resolved: the result is the base
// with that fragment, and every other relative input fails.
std::optional<Url> parse_case(const nlohmann::json& entry) {
  const std::string input = entry.at("input");
  const auto base = entry.find("base");
  const bool about_blank = base != entry.end() && *base == "about:blank";
  if (auto url = parse_url(input); url || !about_blank) return url;
  if (!input.empty() && input.front() == '#') return parse_url("about:blank" + input);
  return std::nullopt;
}

// Empty when the parser agrees with the expectation, else a description of the difference.
std::string disagreement(const nlohmann::json& expected) {
  const auto url = parse_case(expected);
  const bool should_fail = expected.value("failure", false);
  if (should_fail) return url ? "parsed as " + url->href() + ", expected failure" : "";
  if (!url) return "failed, expected " + expected.at("href").get<std::string>();
  const auto actual = api_view(*url);
  std::string diff;
  for (const auto& [key, value] : actual.items()) {
    if (expected.contains(key) && expected.at(key) != value)
      diff += " " + key + "=" + value.dump() + " (expected " + expected.at(key).dump() + ")";
  }
  return diff;
}

TEST(SupportUrlWpt, AgreesWithWebPlatformTestsWithoutBase) {
  const auto cases = load_cases();
  ASSERT_TRUE(cases.is_array());
  int total = 0;
  int agreed = 0;
  int special_total = 0;
  int special_agreed = 0;
  for (const auto& entry : cases) {
    if (!entry.is_object()) continue;
    if (entry.contains("base")) {
      const auto& base = entry.at("base");
      if (!base.is_null() && base != "about:blank") continue;
    }
    const std::string input = entry.at("input");
    const std::string diff = disagreement(entry);
    const bool special = is_special_input(input);
    ++total;
    special_total += special ? 1 : 0;
    if (diff.empty()) {
      ++agreed;
      special_agreed += special ? 1 : 0;
    } else {
      std::cout << "disagree: " << nlohmann::json(input).dump() << ":" << diff << "\n";
    }
    if (special) {
      EXPECT_EQ(diff, "") << "input " << nlohmann::json(input).dump();
    }
  }
  std::cout << "URL conformance: " << agreed << "/" << total << " agree (special schemes " << special_agreed
            << "/" << special_total << ")\n";
  EXPECT_GT(total, 500);  // guards against a truncated or unreadable data file
}

}  // namespace
