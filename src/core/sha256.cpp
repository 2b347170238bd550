/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one call over a whole buffer
 * or through a stream whose context is set up on construction, fed by update and closed by
 * finish_hex.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include "core/text.hpp"

namespace torvanel {

std::string sha256_bytes(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // The buffer fits the largest digest, so only the `length` bytes written are taken.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256_bytes(bytes)); }

struct Sha256Stream::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}
// Defined here because deleting the unique_ptr's Context needs its complete type.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()); }

std::string Sha256Stream::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest, &length);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace torvanel
