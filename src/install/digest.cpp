/*
 * Computes a file's digests in a single pass, handing each chunk to SHA-256 and, on request, to
 * the signature's prehash. A failure at any step returns an Error and no partial digest.
 */
#include "install/digest.h"

#include <array>
#include <vector>

#include "install/sha256.h"

namespace vexto::install {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;

// The high half of each byte comes first: 0x0A gives "0a", so 32 bytes give 64 digits.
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

}  // namespace

Result<std::string> fileSha256(platform::FileSystem& files, const std::filesystem::path& path) {
  Result<FileDigests> digests = fileDigests(files, path, false);
  if (!digests) return std::move(digests).takeError();
  return std::move(digests->sha256);
}

Result<FileDigests> fileDigests(platform::FileSystem& files, const std::filesystem::path& path,
                                bool withPrehash) {
  std::error_code error;
  const auto file = files.openFileForReading(path, error);
  if (!file) return platform::osError("无法读取 " + platform::pathToText(path) + "：", error, path);
  // On the heap, as 1 MiB could exhaust a thread's stack.
  std::vector<unsigned char> buffer(READ_BUFFER_SIZE);
  Sha256 sha;
  if (!sha.ok()) return Error{"读取安装包失败：SHA-256 unavailable"};
  std::optional<minisign::PrehashState> prehash;
  if (withPrehash) prehash.emplace();
  for (;;) {
    std::size_t got = 0;
    if ((error = file->read(buffer.data(), buffer.size(), got)))
      return platform::osError("读取安装包失败：", error, path);
    if (got > 0 && !sha.update(buffer.data(), got)) return Error{"读取安装包失败：SHA-256 failed"};
    if (got > 0 && prehash) prehash->update(buffer.data(), got);
    // A read that does not fill the buffer is taken as the end, so read() must fill it until then.
    // A file of exactly 1 MiB needs a second read, which gets 0 bytes and updates nothing.
    if (got < buffer.size()) break;
  }
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return Error{"读取安装包失败：SHA-256 failed"};
  FileDigests digests{toHex(digest.data(), digest.size()), std::nullopt};
  if (prehash) digests.prehash = prehash->finish();
  return digests;
}

}  // namespace vexto::install
