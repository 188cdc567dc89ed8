/*
 * Turns minisign public keys and signature texts into fixed-size structures and checks a file's
 * prehash against them. Both parsers share one strict base64 decoder and only establish form; the
 * cryptographic proof comes in verify. A caller feeds the file to PrehashState, finishes it, and
 * passes the digest to verify with the parsed signature and the accepted keys. There the file's
 * signature is checked first, then the one over the comment, and only then is the comment read for
 * the file name and version. Failures come back as an Error in the Result, a bad public key as
 * Usage and a bad signature as Damaged.
 */
#include "install/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace vexto::install::minisign {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Sizes after decoding: 74 bytes, which take 100 base64 characters, and 42 bytes, which take 56.
constexpr std::size_t SIGNATURE_LINE_BYTES = 2 + 8 + 64;
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + 8 + 32;

// sodium_init is thread-safe and cheap after the first call; libsodium wants it before any other call.
void initSodium() {
  static const int ready = sodium_init();
  (void)ready;
}

Error malformed(std::string_view detail) {
  return Error{std::string(MALFORMED) + std::string(detail), ErrorKind::Damaged};
}

// Exactly size bytes of standard base64 (padding included), nothing else on the line.
bool decodeBase64(std::string_view text, unsigned char* out, std::size_t size) {
  // libsodium takes no null buffer, which an empty line would give.
  if (text.empty()) return false;
  initSodium();
  // Decoding yields at most three bytes for four characters, so a buffer as long as the text
  // always suffices. The caller's out is written only once the length is known to match.
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Given an end pointer, the decoder stops at the first character outside the alphabet and still
  // reports success, so trailing text shows up only here.
  if (end != text.data() + text.size() || length != size) return false;
  std::copy_n(bytes.begin(), size, out);
  return true;
}

// The text's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> splitLines(std::string_view text) {
  // A final line end adds no empty line: "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and
  // "".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Result<PublicKey> parsePublicKey(std::string_view base64) {
  unsigned char bytes[PUBLIC_KEY_BYTES];
  // A key carries "Ed" even when it checks prehashed signatures; "ED" occurs only in the signature
  // line.
  if (!decodeBase64(text::trimWhiteSpace(base64), bytes, sizeof bytes) || bytes[0] != 'E' || bytes[1] != 'd')
    return Error{"发行方公钥无效", ErrorKind::Usage};
  PublicKey key;
  std::copy_n(bytes + 2, key.keyId.size(), key.keyId.begin());
  std::copy_n(bytes + 2 + key.keyId.size(), key.key.size(), key.key.begin());
  return key;
}

Result<Signature> parseSignature(std::string_view text) {
  if (text.size() > MAX_SIGNATURE_BYTES) return Error{std::string(TOO_LARGE), ErrorKind::Damaged};
  // Blank lines are forgiven at the end only; one in between counts towards the four.
  std::vector<std::string_view> lines = splitLines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return malformed("应为 4 行，实有 " + std::to_string(lines.size()) + " 行");
  if (!lines[0].starts_with(UNTRUSTED_PREFIX)) return malformed("第 1 行应以 untrusted comment: 开头");
  unsigned char bytes[SIGNATURE_LINE_BYTES];
  if (!decodeBase64(lines[1], bytes, sizeof bytes)) return malformed("第 2 行不是签名");
  if (bytes[0] == 'E' && bytes[1] == 'd') return Error{std::string(LEGACY), ErrorKind::Damaged};
  if (bytes[0] != 'E' || bytes[1] != 'D') return malformed("未知的签名算法");
  if (!lines[2].starts_with(TRUSTED_PREFIX)) return malformed("第 3 行应以 trusted comment: 开头");
  // Bytes from 0x80 up are negative where char is signed; testing c >= 0 keeps UTF-8 text from
  // being taken for control characters.
  const std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
  // It is shown in messages: no control characters (a carriage return would overwrite a console line).
  if (comment.size() > MAX_TRUSTED_COMMENT_BYTES || !text::isValidUtf8(comment) ||
      std::any_of(comment.begin(), comment.end(),
                  [](char c) { return (c >= 0 && c < ' ' && c != '\t') || c == 0x7F; }))
    return malformed("可信注释不是 1024 字节以内的一行 UTF-8 文本");
  Signature signature;
  if (!decodeBase64(lines[3], signature.globalSignature.data(), signature.globalSignature.size()))
    return malformed("第 4 行不是签名");
  // Past the two algorithm bytes, bytes 2 to 9 are the key id and 10 to 73 the signature.
  std::copy_n(bytes + 2, signature.keyId.size(), signature.keyId.begin());
  std::copy_n(bytes + 2 + signature.keyId.size(), signature.signature.size(), signature.signature.begin());
  signature.trustedComment = std::string(comment);
  return signature;
}

Result<SignedFacts> parseTrustedComment(std::string_view comment) {
  std::optional<std::string_view> file, version;
  bool twice = false;
  std::string_view rest = comment;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
    rest.remove_prefix(word.size());
    // Repeating a name is refused even with the same value; twice stays set once a filled slot is
    // met again.
    const auto take = [&](std::string_view name, std::optional<std::string_view>& slot) {
      if (!word.starts_with(name)) return;
      twice = twice || slot.has_value();
      slot = word.substr(name.size());
    };
    take("file:", file);
    take("version:", version);
  }
  // A bare "file:" fills its slot with an empty view, hence the tests for emptiness besides those
  // for presence.
  if (twice || !file || file->empty() || !version || version->empty())
    return Error{std::string(COMMENT_INCOMPLETE) + std::string(comment), ErrorKind::Damaged};
  return SignedFacts{std::string(*file), std::string(*version)};
}

std::string keyIdText(const KeyId& id) {
  // minisign reads the id as a little-endian number.
  std::string text;
  // Bytes 01 02 03 04 05 06 07 08 print as 0807060504030201; the padding to two digits keeps
  // leading zeros.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", *it);
    text += hex;
  }
  return text;
}

struct PrehashState::State {
  crypto_generichash_state hash;
};

PrehashState::PrehashState() : state_(std::make_unique<State>()) {
  initSodium();
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
PrehashState::~PrehashState() = default;

void PrehashState::update(const unsigned char* data, std::size_t n) {
  crypto_generichash_update(&state_->hash, data, n);
}

// Call once, after the last update; the digest's 64 bytes must equal the output length given to
// crypto_generichash_init.
Prehash PrehashState::finish() {
  Prehash digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

Result<SignedFacts> verify(const Signature& signature, std::span<const PublicKey> keys,
                           const Prehash& prehash) {
  initSodium();
  // The id only selects the key. The first match is the one tried, and an empty list ends as an
  // unknown key.
  const auto key = std::find_if(keys.begin(), keys.end(), [&](const PublicKey& candidate) {
    return candidate.keyId == signature.keyId;
  });
  if (key == keys.end())
    return Error{std::string(UNKNOWN_KEY) + "ID " + keyIdText(signature.keyId), ErrorKind::Damaged};
  if (crypto_sign_verify_detached(signature.signature.data(), prehash.data(), prehash.size(),
                                  key->key.data()) != 0)
    return Error{std::string(CONTENT_MISMATCH), ErrorKind::Damaged};
  // The global signature covers the file's signature and the comment together, so neither can be swapped.
  std::vector<unsigned char> covered(signature.signature.begin(), signature.signature.end());
  // The comment goes in without its prefix, as parseSignature stored it: a 24-byte comment makes
  // 88 bytes to check.
  covered.insert(covered.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  if (crypto_sign_verify_detached(signature.globalSignature.data(), covered.data(), covered.size(),
                                  key->key.data()) != 0)
    return Error{std::string(COMMENT_FORGED), ErrorKind::Damaged};
  return parseTrustedComment(signature.trustedComment);
}

}  // namespace vexto::install::minisign
