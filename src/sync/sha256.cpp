/*
 * Wraps an OpenSSL digest context: the constructor initializes it for SHA-256, update feeds bytes
 * into it, and hex_digest finishes a copy, so hashing can go on after a digest is read.
 */
#include "sync/sha256.h"

#include <openssl/evp.h>

namespace quelto::sync {

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

// Initialized here, so update can be called straight away without a first reset.
Sha256::Sha256() : context_(std::make_unique<Context>()) { reset(); }
Sha256::~Sha256() = default;

void Sha256::reset() { EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() const {
  // Finishing consumes the context, so a copy is finished instead.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, context_->md);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte gives two characters, high nibble first: 0xa3 becomes "a3", so SHA-256's 32 bytes
  // make 64.
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace quelto::sync
