// The roots the shipped program trusts are exactly the Mozilla roots of ca-certificates:
// nothing a build machine added to its own store.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace mirelo::support {
extern const unsigned char kCaBundle[];
extern const std::size_t kCaBundleSize;
}  // namespace mirelo::support

namespace {

// Each certificate's base64 body with the line breaks taken out, so only content compares.
std::multiset<std::string> certificates_in(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::multiset<std::string> certificates;
  for (std::size_t begin = pem.find(kBegin); begin != std::string_view::npos;
       begin = pem.find(kBegin, begin)) {
    const std::size_t body = begin + kBegin.size();
    const std::size_t end = pem.find(kEnd, body);
    if (end == std::string_view::npos) break;
    std::string text;
    std::copy_if(pem.begin() + static_cast<std::ptrdiff_t>(body),
                 pem.begin() + static_cast<std::ptrdiff_t>(end), std::back_inserter(text),
                 [](char c) { return c != '\n' && c != '\r' && c != ' ' && c != '\t'; });
    certificates.insert(std::move(text));
    begin = end + kEnd.size();
  }
  return certificates;
}

TEST(SupportRoots, AreExactlyTheMozillaRootsOfCaCertificates) {
  std::multiset<std::string> mozilla;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MIRELO_TEST_MOZILLA_ROOTS_DIR)) {
    if (entry.path().extension() != ".crt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    mozilla.merge(certificates_in(text.str()));
    ++files;
  }
  ASSERT_GT(files, 100u) << "too few roots in " << MIRELO_TEST_MOZILLA_ROOTS_DIR;

  const std::string_view embedded(reinterpret_cast<const char*>(mirelo::support::kCaBundle),
                                  mirelo::support::kCaBundleSize);
  const auto certificates = certificates_in(embedded);
  EXPECT_EQ(certificates.size(), files) << "one certificate per file of the folder";
  EXPECT_TRUE(certificates == mozilla) << "the embedded roots differ from " << MIRELO_TEST_MOZILLA_ROOTS_DIR;
  // Nothing but certificates: another PEM block (a key, a trusted-certificate form) would be
  // read by the TLS library too.
  std::size_t blocks = 0;
  for (std::size_t at = embedded.find("-----BEGIN "); at != std::string_view::npos;
       at = embedded.find("-----BEGIN ", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, certificates.size());
}

}  // namespace
