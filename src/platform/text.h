#pragma once
// Unicode text helpers shared by every module. Texts are UTF-8 in std::string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexto::text {

bool isValidUtf8(std::string_view bytes);
// Decodes one scalar value at utf8[i] and moves i past it; an ill-formed sequence gives U+FFFD and i moves
// past its maximal subpart (Unicode's recommended practice), so "\xE4\xB8" is one U+FFFD, "\xFF\xFF" two.
char32_t decodeOne(std::string_view utf8, std::size_t& i);
void appendUtf8(std::string& out, char32_t c);
// Replaces every ill-formed sequence by U+FFFD (one per maximal ill-formed subpart).
std::string toValidUtf8(std::string_view bytes);
// Number of Unicode scalar values; an ill-formed subpart counts as one (it shows as one U+FFFD).
std::size_t charCount(std::string_view utf8);
bool isUnicodeWhiteSpace(char32_t c);
// Removes characters with the White_Space property from both ends.
std::string_view trimWhiteSpace(std::string_view utf8);

// UTF-16 <-> UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);
std::u16string utf8ToUtf16(std::string_view utf8);
// UTF-8 <-> wide text, as the Windows API takes it: UTF-16 where wchar_t has 16 bits (Windows), UTF-32 where
// it has 32. Whatever is not a Unicode scalar value becomes U+FFFD.
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);

std::string toLowerAscii(std::string_view s);
// True when s begins with prefix, ASCII letters compared without case.
bool startsWithNoCase(std::string_view s, std::string_view prefix);
// A byte count for people: "{n} KB" below 1 MiB, else "{n.n} MB" (1024-based, halves to even).
std::string formatByteSize(std::uint64_t bytes);

// The text after the last of the separator characters; all of path when it has none.
std::string_view lastComponent(std::string_view path, std::string_view separators = "/\\");

}  // namespace vexto::text
