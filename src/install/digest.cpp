#include "install/digest.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "install/file_io.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace vexto::install {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;

std::string toHex(const unsigned char* bytes, std::size_t n) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    hex += DIGITS[bytes[i] >> 4];
    hex += DIGITS[bytes[i] & 0x0F];
  }
  return hex;
}

#ifdef _WIN32
class Sha256 {
 public:
  Sha256() {
    if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return;
    if (BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) hash_ = nullptr;
  }
  ~Sha256() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  bool ok() const { return hash_ != nullptr; }
  bool update(const unsigned char* data, std::size_t n) {
    return BCryptHashData(hash_, const_cast<PUCHAR>(data), static_cast<ULONG>(n), 0) == 0;
  }
  bool finish(std::array<unsigned char, 32>& digest) {
    return BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};
#else
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context_);
      context_ = nullptr;
    }
  }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  bool ok() const { return context_ != nullptr; }
  bool update(const unsigned char* data, std::size_t n) { return EVP_DigestUpdate(context_, data, n) == 1; }
  bool finish(std::array<unsigned char, 32>& digest) {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 && length == digest.size();
  }

 private:
  EVP_MD_CTX* context_;
};
#endif

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::string> fileSha256(const std::filesystem::path& path) {
  int osError = 0;
  std::unique_ptr<std::FILE, FileCloser> file(detail::openFileForReading(path, osError));
  if (!file) return Error{"无法读取 " + platform::pathToText(path) + "：" + platform::osErrorText(osError)};
  // The C library's own buffer would only add a copy: reads go straight into ours.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::vector<unsigned char> buffer(READ_BUFFER_SIZE);
  Sha256 sha;
  if (!sha.ok()) return Error{"读取安装包失败：SHA-256 unavailable"};
  for (;;) {
    detail::clearFileError();
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got > 0 && !sha.update(buffer.data(), got)) return Error{"读取安装包失败：SHA-256 failed"};
    if (got < buffer.size()) {
      if (std::ferror(file.get())) {
        if (errno == EINTR) {
          std::clearerr(file.get());
          continue;
        }
        return Error{"读取安装包失败：" + platform::osErrorText(detail::lastFileError())};
      }
      if (std::feof(file.get())) break;
    }
  }
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return Error{"读取安装包失败：SHA-256 failed"};
  return toHex(digest.data(), digest.size());
}

}  // namespace vexto::install
