// libFuzzer target: any bytes as a .minisig text and as a trusted comment. A parse yields the four fields
// within their sizes (a comment of one line without control characters) or one of the known messages;
// verification, with the key that made the seeds (the fixtures' vendor.pub), gives the signed facts or one of
// its messages. The input sits in a buffer of its own size, so a read past it is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "install/minisign.h"
#include "platform/text.h"

namespace {

namespace minisign = vexto::install::minisign;

bool startsWithOneOf(const std::string& message, std::initializer_list<std::string_view> known) {
  for (std::string_view start : known)
    if (message.rfind(start, 0) == 0) return true;
  return false;
}

bool isWord(std::string_view text) {
  return !text.empty() && text.find_first_of(" \t") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace text = vexto::text;
  static const minisign::PublicKey key =
      *minisign::parsePublicKey("RWTYTP+mUTtd5htX0YoAWj4SHC34m/n8X6VRC0hpeNbMgWWFilDf91GJ");
  const std::unique_ptr<char[]> copy(new char[size]);
  std::copy_n(reinterpret_cast<const char*>(data), size, copy.get());
  const std::string_view bytes(copy.get(), size);

  const auto comment = minisign::parseTrustedComment(bytes);
  if (comment ? !isWord(comment->file) || !isWord(comment->version)
              : !startsWithOneOf(comment.error(), {minisign::COMMENT_INCOMPLETE}))
    std::abort();

  const auto signature = minisign::parseSignature(bytes);
  if (!signature) {
    if (!startsWithOneOf(signature.error(), {minisign::MALFORMED, minisign::TOO_LARGE, minisign::LEGACY}))
      std::abort();
    return 0;
  }
  const std::string& trusted = signature->trustedComment;
  if (size > minisign::MAX_SIGNATURE_BYTES || trusted.size() > minisign::MAX_TRUSTED_COMMENT_BYTES ||
      !text::isValidUtf8(trusted) || std::any_of(trusted.begin(), trusted.end(), [](char c) {
        return (c >= 0 && c < ' ' && c != '\t') || c == 0x7F;
      }))
    std::abort();
  minisign::PrehashState state;
  state.update(data, size);
  const auto facts = minisign::verify(*signature, {&key, 1}, state.finish());
  if (facts ? !isWord(facts->file) || !isWord(facts->version)
            : !startsWithOneOf(facts.error(), {minisign::UNKNOWN_KEY, minisign::CONTENT_MISMATCH,
                                               minisign::COMMENT_FORGED, minisign::COMMENT_INCOMPLETE}))
    std::abort();
  return 0;
}
