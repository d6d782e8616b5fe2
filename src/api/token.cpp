#include "api/access.hpp"
#include "support/text.hpp"

namespace mirelo::api {

support::Result<Token> Token::parse(std::string_view text) {
  constexpr const char* kInvalidToken = "Invalid authorization token";
  // A token that is not text cannot be sent as a header value either.
  if (!support::is_valid_utf8(text)) return support::fail(kInvalidToken);
  if (support::trim_unicode_whitespace(text).empty()) return support::fail(kInvalidToken);
  for (std::size_t i = 0; i < text.size();)
    if (support::is_control(support::decode_utf8(text, i))) return support::fail(kInvalidToken);
  return Token(std::string(text));
}

}  // namespace mirelo::api
