#pragma once
// The vendor's package signatures in minisign's format: the reader of .minisig texts and public keys, the
// prehash (BLAKE2b-512, fed while the package is read for its SHA-256) and the verification, on libsodium.
//
//   untrusted comment: <anything>
//   base64("ED" ‖ key id (8) ‖ Ed25519 signature of BLAKE2b-512(file) (64))
//   trusted comment: <text, e.g. "file:vexto-2.1.0.rbz version:2.1.0">
//   base64(Ed25519 signature of (signature ‖ trusted comment) (64))

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vexto::install::minisign {

// A signature file is a few hundred bytes; anything larger is not one.
inline constexpr std::size_t MAX_SIGNATURE_BYTES = 4096;
inline constexpr std::size_t MAX_TRUSTED_COMMENT_BYTES = 1024;

using KeyId = std::array<unsigned char, 8>;
using Prehash = std::array<unsigned char, 64>;

struct PublicKey {
  KeyId keyId{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  KeyId keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;  // without its "trusted comment: " prefix
  std::array<unsigned char, 64> globalSignature{};
};

// What the trusted comment binds the signature to.
struct SignedFacts {
  std::string file;
  std::string version;
};

// The reasons a signature is refused, each the {reason} of "安装包签名无效：{reason}"; some are followed by a
// detail.
inline constexpr std::string_view MALFORMED = "签名文件格式不对：";
inline constexpr std::string_view TOO_LARGE = "签名文件超过 4096 字节";
inline constexpr std::string_view LEGACY =
    "签名是旧式的整文件格式（minisign -l），本程序只接受 minisign 默认的预哈希格式，请不加 -l 重新签名";
inline constexpr std::string_view UNKNOWN_KEY = "签名所用的密钥不是发行方的密钥：";
inline constexpr std::string_view CONTENT_MISMATCH = "签名与安装包内容不符";
inline constexpr std::string_view COMMENT_FORGED = "可信注释未经签名或被改动";
inline constexpr std::string_view COMMENT_INCOMPLETE = "可信注释须写明 file: 和 version: 各一次：";

// A public key as its .pub file's second line gives it (white space around it ignored).
Result<PublicKey> parsePublicKey(std::string_view base64);
// A .minisig text. The legacy whole-file form ("Ed") is refused here: it would need the whole package in
// memory, and minisign no longer makes it unless asked.
Result<Signature> parseSignature(std::string_view text);
// "file:NAME" and "version:V", each exactly once among the comment's words; other words are ignored.
Result<SignedFacts> parseTrustedComment(std::string_view comment);
// The key id as minisign prints it (16 upper-case hexadecimal digits).
std::string keyIdText(const KeyId& id);

// BLAKE2b-512, fed piece by piece.
class PrehashState {
 public:
  PrehashState();
  ~PrehashState();
  PrehashState(const PrehashState&) = delete;
  PrehashState& operator=(const PrehashState&) = delete;
  void update(const unsigned char* data, std::size_t n);
  Prehash finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks the signature of a file whose prehash is given with one of keys, then the trusted comment, and
// returns what the comment binds. The {reason} on failure (no prefix).
Result<SignedFacts> verify(const Signature& signature, std::span<const PublicKey> keys,
                           const Prehash& prehash);

}  // namespace vexto::install::minisign
