/*
 * Checks the text helpers against fixed inputs, many of them at the edges: broken UTF-8, unpaired
 * surrogates, rounding ties. Bytes that do not form text are spelled as hex escapes, and a literal
 * split as in "a\xFF" "b" keeps the letter from being read as a further hex digit.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexto::text {
namespace {

// The encoded surrogate gives three U+FFFD since A0 may not follow ED: ED fails alone, then A0 and
// 80 each fail as stray continuation bytes.
TEST(Utf8, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},  // 中
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},                              // truncated three-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                          // a real U+FFFD stays valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toValidUtf8(c.in), c.out) << c.in;
    // Text is valid exactly when the repair leaves it unchanged, so one table serves both
    // functions.
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, CharCountCountsScalarValues) {
  EXPECT_EQ(charCount(""), 0u);
  EXPECT_EQ(charCount("Vexto/a/"), 8u);
  EXPECT_EQ(charCount("张伟"), 2u);
  EXPECT_EQ(charCount("\xF0\x9F\x98\x80"), 1u);  // outside the BMP: one, not two
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimWhiteSpace("  \t1.4.2\r\n "), "1.4.2");
  EXPECT_EQ(trimWhiteSpace("\xE3\x80\x80"
                           "x\xC2\xA0"),
            "x");  // U+3000, U+00A0
  EXPECT_EQ(trimWhiteSpace("\xE2\x80\x8B"
                           "x"),
            "\xE2\x80\x8B"
            "x");  // U+200B is not white space
  EXPECT_EQ(trimWhiteSpace(" a b "), "a b");
  EXPECT_EQ(trimWhiteSpace("   "), "");
}

TEST(Utf16, RoundTripAndUnpairedSurrogates) {
  EXPECT_EQ(utf16ToUtf8(u"张伟\U0001F600"), "张伟\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8ToUtf16("张伟\xF0\x9F\x98\x80"), u"张伟\U0001F600");
  // The closing 0 ends the text, as the view is made from a bare pointer.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Wide, RoundTripWhateverTheWidthOfWchar) {
  const std::string text = "C:\\Users\\张伟\xF0\x9F\x98\x80";
  const std::wstring wide = toWide(text);
  EXPECT_EQ(wide.size(), sizeof(wchar_t) == 2 ? 13u : 12u);  // the emoji: a surrogate pair, or one unit
  // Nine ASCII characters and two Chinese ones take one unit each at either width, so the first 11
  // units compare alike.
  EXPECT_EQ(wide.substr(0, 11), L"C:\\Users\\\u5f20\u4f1f");
  EXPECT_EQ(fromWide(wide), text);
  EXPECT_EQ(toWide("a\xFF"), L"a\uFFFD");
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xDC00), 0};
  EXPECT_EQ(fromWide(lone), "a\xEF\xBF\xBD");
}

TEST(Names, PrefixWithoutCaseAndLastComponent) {
  struct Case {
    std::string_view s, prefix;
    bool starts;
  } cases[] = {
      {"Location: x", "location:", true},
      {"HTTP/1.1 200", "http/", true},
      {"SOFTWARE\\x", "Software", true},
      {"loc", "location:", false},
      {"", "", true},
      {"Ärger", "ä", false},
  };
  // Ä and ä differ in their second UTF-8 byte, which ASCII folding leaves alone, hence no match.
  for (const Case& c : cases)
    EXPECT_EQ(startsWithNoCase(c.s, c.prefix), c.starts) << c.s << " / " << c.prefix;

  EXPECT_EQ(lastComponent("C:\\Program Files\\SketchUp.exe"), "SketchUp.exe");
  EXPECT_EQ(lastComponent("/usr/bin/wine"), "wine");
  EXPECT_EQ(lastComponent("plain"), "plain");
  EXPECT_EQ(lastComponent("dir/"), "");
  // A colon separates only when asked for; the default set holds just the two slashes.
  EXPECT_EQ(lastComponent("C:x.rbz"), "C:x.rbz");
  EXPECT_EQ(lastComponent("C:x.rbz", "\\/:"), "x.rbz");
}

// The ties are exact in binary: 1536 bytes is 1.5 and 2560 is 2.5, both giving 2 KB, while 1310720
// is 1.25 and gives 1.2 MB.
TEST(FormatByteSize, RoundsHalfToEvenInKilobytesAndMegabytes) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 KB"},
      {512, "0 KB"},
      {1000, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},
      {5767168, "5.5 MB"},
      {1572864, "1.5 MB"},
      {10485760, "10.0 MB"},
      {536870912, "512.0 MB"},
      {UINT64_MAX, "17592186044416.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatByteSize(bytes), text) << bytes;
}

}  // namespace
}  // namespace vexto::text
