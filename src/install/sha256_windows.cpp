/*
 * Hashes data piece by piece through BCrypt, whose calls return 0 on success; a null hash handle
 * marks failed setup, so ok() must hold before update() or finish().
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include "install/sha256.h"

namespace vexto::install {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return;
  // With no object buffer given, BCrypt allocates the hash object itself; no secret means a plain,
  // unkeyed hash.
  if (BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) != 0)
    state_->hash = nullptr;
}

Sha256::~Sha256() {
  // The hash goes before the provider it was created from.
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

bool Sha256::ok() const {
  return state_->hash != nullptr;
}

bool Sha256::update(const unsigned char* data, std::size_t n) {
  return BCryptHashData(state_->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(n), 0) == 0;
}

bool Sha256::finish(std::array<unsigned char, 32>& digest) {
  return BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
}

}  // namespace vexto::install
