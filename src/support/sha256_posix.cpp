#include "support/sha256.hpp"

// The low-level digest functions run straight on libcrypto's CPU-dispatched code; the EVP
// interface would first initialise OpenSSL's provider and name tables, about five million
// instructions at every start of a command that hashes anything.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace mirelo::support {

struct Sha256::State {
  SHA256_CTX context{};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  SHA256_Init(&state_->context);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  SHA256_Update(&state_->context, bytes.data(), bytes.size());
}

Digest Sha256::finish() {
  Digest digest{};
  SHA256_Final(digest.data(), &state_->context);
  return digest;
}

Digest sha256(std::string_view bytes) {
  // SHA256() itself goes through EVP in OpenSSL 3; the context functions do not.
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, bytes.data(), bytes.size());
  Digest digest{};
  SHA256_Final(digest.data(), &context);
  return digest;
}

}  // namespace mirelo::support
