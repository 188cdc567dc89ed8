// The minisign reader and verification against signatures that Debian's minisign made
// (tests/fixtures/signatures/README), and against their damaged copies.
#include "install/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/digest.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "test_support.h"

namespace vexto::install::minisign {
namespace {

namespace fs = std::filesystem;

fs::path fixture(std::string_view name) {
  return platform::pathFromText(VEXTO_SIGNATURE_FIXTURES) / platform::pathFromText(name);
}

std::string fixtureText(std::string_view name) {
  return testing::readFile(fixture(name));
}

// A .pub file holds a comment line and then the key, so everything up to the first newline is
// dropped before parsing. ASSERT needs a void function, so a bad key is recorded with EXPECT and
// the test goes on with an empty key.
PublicKey keyOf(std::string_view pubFile) {
  const std::string text = fixtureText(pubFile);
  Result<PublicKey> key = parsePublicKey(text.substr(text.find('\n') + 1));
  EXPECT_TRUE(key.ok()) << pubFile;
  return key ? *key : PublicKey{};
}

Prehash prehashOf(std::string_view bytes) {
  PrehashState state;
  state.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return state.finish();
}

// The outcome of reading and verifying a signature text: the signed facts as "file|version", or the message.
std::string outcome(const std::string& signatureText, const std::vector<PublicKey>& keys,
                    const Prehash& prehash) {
  // Both stages hand back their own message unchanged, so a test sees from the text which check
  // refused. A text that does not parse is not verified at all.
  Result<Signature> signature = parseSignature(signatureText);
  if (!signature) return signature.error();
  Result<SignedFacts> facts = verify(*signature, keys, prehash);
  if (!facts) return facts.error();
  return facts->file + "|" + facts->version;
}

// Members are initialised in the order they are declared and prehash is computed from package, so
// package must stay above it. GoogleTest builds a new object for each test, so the fixtures are
// read again each time.
class MinisignTest : public ::testing::Test {
 protected:
  const std::vector<PublicKey> vendor = {keyOf("vendor.pub")};
  const std::string package = fixtureText("vexto-2.1.0.rbz");
  const Prehash prehash = prehashOf(package);
};

TEST_F(MinisignTest, SignaturesMadeByMinisign) {
  // The comment line of other.pub ends in the key id, 16 hex digits for 8 bytes. The length of the
  // literal sets where the cut starts, so it must match the fixture's wording character for
  // character.
  const std::string otherId =
      fixtureText("other.pub").substr(std::string("untrusted comment: minisign public key ").size(), 16);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vexto-2.1.0.rbz.minisig", "vexto-2.1.0.rbz|2.1.0"},
      // What the comment binds is the caller's to compare.
      {"version-2.0.0.minisig", "vexto-2.1.0.rbz|2.0.0"},
      {"renamed.minisig", "vexto-2.2.0.rbz|2.1.0"},
      {"other-key.minisig", std::string(UNKNOWN_KEY) + "ID " + otherId},
      {"legacy.minisig", std::string(LEGACY)},
      {"other-file.minisig", std::string(CONTENT_MISMATCH)},
      {"default-comment.minisig", std::string(COMMENT_INCOMPLETE)},
  };
  // Each signature file is checked against the same package and the vendor key alone, so the
  // signature text is all that differs between the cases.
  for (const auto& [file, expected] : cases) {
    const std::string got = outcome(fixtureText(file), vendor, prehash);
    // A message with a detail starts with its fixed part.
    EXPECT_EQ(got.substr(0, expected.size()), expected) << file << ": " << got;
  }
}

TEST_F(MinisignTest, OneChangedBitIsRefused) {
  const std::string good = fixtureText("vexto-2.1.0.rbz.minisig");
  std::vector<std::string> lines;
  for (std::string_view rest = good; !rest.empty();) {
    lines.emplace_back(rest.substr(0, rest.find('\n')));
    // The minimum covers a last line without a newline, where size + 1 would step past the end. A
    // text that ends in a newline adds no empty fifth line.
    rest.remove_prefix(std::min(rest.size(), lines.back().size() + 1));
  }
  // The code below indexes lines up to 3, so a wrong count has to end the test here.
  ASSERT_EQ(lines.size(), 4u);
  const auto join = [](std::vector<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) text += part + "\n";
    return text;
  };
  // One base64 digit changed changes one to six bits of what it encodes.
  const auto changedAt = [&](std::size_t line, std::size_t at) {
    std::vector<std::string> copy = lines;
    // The new digit differs from the old one and is still base64, so the text parses and the
    // refusal comes from verification.
    copy[line][at] = copy[line][at] == 'A' ? 'B' : 'A';
    return join(copy);
  };
  std::string flippedPackage = package;
  flippedPackage[flippedPackage.size() / 2] ^= 0x10;
  std::vector<std::string> otherComment = lines;
  // The replacement still names one file and one version, so it cannot be refused as incomplete.
  otherComment[2] = "trusted comment: file:vexto-2.1.0.rbz version:2.1.1";

  EXPECT_EQ(outcome(good, vendor, prehashOf(flippedPackage)), CONTENT_MISMATCH);
  // Digit 40 holds bits 240 to 245, in byte 30 of the decoded line. Two algorithm bytes and eight
  // id bytes come first, so this is the signature itself. The change breaks the global signature
  // too; the expected message pins that the content mismatch is the one reported.
  EXPECT_EQ(outcome(changedAt(1, 40), vendor, prehash), CONTENT_MISMATCH);
  EXPECT_EQ(outcome(join(otherComment), vendor, prehash), COMMENT_FORGED);
  EXPECT_EQ(outcome(changedAt(3, 20), vendor, prehash), COMMENT_FORGED);
  // The key id is part of the signature line: another id is another key.
  EXPECT_EQ(outcome(changedAt(1, 5), vendor, prehash).rfind(UNKNOWN_KEY, 0), 0u);
}

TEST_F(MinisignTest, EitherOfTwoKeysPasses) {
  // The vendor key comes second, so the first signature passes only if the search goes on past a
  // key with another id.
  const std::vector<PublicKey> rotated = {keyOf("other.pub"), vendor.front()};
  EXPECT_EQ(outcome(fixtureText("vexto-2.1.0.rbz.minisig"), rotated, prehash), "vexto-2.1.0.rbz|2.1.0");
  EXPECT_EQ(outcome(fixtureText("other-key.minisig"), rotated, prehash), "vexto-2.1.0.rbz|2.1.0");
}

TEST_F(MinisignTest, MalformedTextsAreSaidSo) {
  const std::string good = fixtureText("vexto-2.1.0.rbz.minisig");
  // The text between the first and second newline. With newlines at 2 and 5, the cut starts at 3
  // and has length 5 - 2 - 1 = 2.
  const std::string line2 =
      good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n') - 1);
  // The last case is the good signature with blank lines added. A few of those are accepted, as
  // the end of this test shows, so it is the size that refuses it.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"", MALFORMED},
      {"untrusted comment: x\n" + line2 + "\n", MALFORMED},
      {"untrusted comment: x\n\ntrusted comment: file:a version:1\nAAAA\n", MALFORMED},
      {"comment: x\n" + line2 + "\ntrusted comment: file:a version:1\nAAAA\n", MALFORMED},
      {"untrusted comment: x\n" + line2.substr(1) + "\ntrusted comment: file:a version:1\nAAAA\n", MALFORMED},
      {"untrusted comment: x\n" + line2 + "\ncomment: file:a version:1\nAAAA\n", MALFORMED},
      {"untrusted comment: x\n" + line2 + "\ntrusted comment: file:a version:1\nAAAA\n", MALFORMED},
      {"untrusted comment: x\n" + line2 + "\ntrusted comment: \xff\xfe\n" + std::string(88, 'A') + "\n",
       MALFORMED},
      {"untrusted comment: x\n" + line2 + "\ntrusted comment: file:a\r version:1\n" + std::string(88, 'A') +
           "\n",
       MALFORMED},
      {good + std::string(4096, '\n'), TOO_LARGE},
  };
  for (const auto& [text, expected] : cases) {
    Result<Signature> signature = parseSignature(text);
    ASSERT_FALSE(signature.ok()) << text;
    EXPECT_EQ(signature.error().rfind(expected, 0), 0u) << text << " → " << signature.error();
  }
  // Line ends as Windows editors write them, and blank lines at the end, are read.
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A carriage return left on the third line would count as part of the signed comment, and the
  // global signature would no longer match.
  EXPECT_EQ(outcome(crlf + "\r\n\r\n", vendor, prehash), "vexto-2.1.0.rbz|2.1.0");
}

TEST(MinisignComment, BindsFileAndVersionOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:a.rbz version:2.1.0", "a.rbz|2.1.0"},
      {"timestamp:1\tfile:a.rbz\tversion:2.1.0 hashed", "a.rbz|2.1.0"},
      {"file:a.rbz", ""},
      {"version:2.1.0", ""},
      {"file: version:2.1.0", ""},
      {"file:a.rbz version:2.1.0 version:2.0.0", ""},
      {"file:a.rbz file:b.rbz version:2.1.0", ""},
  };
  for (const auto& [comment, expected] : cases) {
    Result<SignedFacts> facts = parseTrustedComment(comment);
    // An accepted comment gives at least the bar, so an empty string can only mean a refusal.
    EXPECT_EQ(facts ? facts->file + "|" + facts->version : "", expected) << comment;
  }
}

// The prehash of the read that also takes the SHA-256 is the one minisign signed.
TEST_F(MinisignTest, DigestPassGivesThePrehash) {
  platform::Platform& files = platform::systemPlatform();
  // The third argument asks for the prehash beside the SHA-256; with false, as in the last check,
  // the prehash stays unset.
  Result<FileDigests> digests = fileDigests(files, fixture("vexto-2.1.0.rbz"), true);
  ASSERT_TRUE(digests.ok()) << digests.error();
  ASSERT_TRUE(digests->prehash.has_value());
  EXPECT_EQ(*digests->prehash, prehash);
  EXPECT_EQ(digests->sha256, *fileSha256(files, fixture("vexto-2.1.0.rbz")));
  EXPECT_FALSE(fileDigests(files, fixture("vexto-2.1.0.rbz"), false)->prehash.has_value());
}

}  // namespace
}  // namespace vexto::install::minisign
