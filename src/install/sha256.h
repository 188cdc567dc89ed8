#pragma once
// SHA-256 from the system's own library: OpenSSL's libcrypto on Linux (sha256_posix.cpp), BCrypt on Windows
// (sha256_windows.cpp).

#include <array>
#include <cstddef>
#include <memory>

namespace vexto::install {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the library could not set up the hash.
  bool ok() const;
  bool update(const unsigned char* data, std::size_t n);
  bool finish(std::array<unsigned char, 32>& digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexto::install
