/*
 * Hashes data piece by piece through OpenSSL's EVP calls; a null context marks failed setup, so
 * ok() must hold before update() or finish().
 */
#include <openssl/evp.h>

#include "install/sha256.h"

namespace vexto::install {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    // Nulled once freed, so that ok() turns false and the destructor passes null, which OpenSSL
    // ignores, instead of freeing twice.
    EVP_MD_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->context);
}

bool Sha256::ok() const {
  return state_->context != nullptr;
}

bool Sha256::update(const unsigned char* data, std::size_t n) {
  return EVP_DigestUpdate(state_->context, data, n) == 1;
}

bool Sha256::finish(std::array<unsigned char, 32>& digest) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 && length == digest.size();
}

}  // namespace vexto::install
