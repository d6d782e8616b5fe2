#pragma once
// What the Theme API client takes from the settings: where the API is, the token, and any
// roots trusted besides the built-in ones.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/url.hpp"

namespace mirelo::api {

// A token that may be sent: UTF-8 text, not blank, without control characters, so it is
// also a valid header value. Only parse makes one, so holding one means it was checked.
class Token {
 public:
  // Fails with "Invalid authorization token", its cause naming `source` (where the token came
  // from, e.g. "THEME_AUTHORIZATION") and the reason.
  static support::Result<Token> parse(std::string_view text, std::string_view source = "the token");
  const std::string& text() const { return text_; }
  friend bool operator==(const Token& token, std::string_view text) { return token.text_ == text; }

 private:
  explicit Token(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Whether the base URL is the built-in placeholder, which reaches nothing.
enum class Endpoint { configured, placeholder };

struct ApiAccess {
  support::Url base;  // endpoint names are appended to its path as segments
  Endpoint endpoint = Endpoint::configured;
  std::optional<Token> token;  // none: commands that need the API fail with "Missing token"
  std::optional<support::ExtraRoots> extra_roots;  // ca_file: trusted besides the built-in roots
};

}  // namespace mirelo::api
