/*
 * Checks the registry reader from two sides: decoding raw value bytes to UTF-8 text, and finding
 * values in whole files held in memory. Most tests build a WineRegistryFile from a string, look a
 * value up by key and name, and pass its type and bytes to registryValueText, so a text
 * expectation covers indexing, parsing and decoding together. Raw types and bytes are compared
 * separately, because that last step gives no text for DWORD or binary data. The tests read no
 * file from disk and share only the constant REAL_FILE.
 */
#include "platform/wine_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace vexto::platform {
namespace {

using testing::utf16le;

// Feeds bytes straight to the decoder, with no file parsing involved. The rows fix what happens at
// the edges: trailing NULs are stripped before a REG_MULTI_SZ turns its remaining NULs into line
// feeds, so the final terminators never become blank lines.
TEST(RegistryValueText, DecodesStringTypesOnly) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::string data;
    // nullopt means the type has no text at all, while an empty string means a string type with
    // nothing in it. The single byte "x" gives the latter: 1 / 2 is 0 UTF-16 units.
    std::optional<std::string> text;
  };
  // Literals with inner NULs carry an explicit length, since construction from a bare pointer
  // would stop at the first NUL. The count of 17 for the REG_MULTI_SZ row is 16 written units plus
  // the literal's own terminator.
  const Case cases[] = {
      {"REG_SZ with its NUL", REGISTRY_SZ, utf16le(u"C:\\SU\0"), "C:\\SU"},
      {"every trailing NUL goes", REGISTRY_SZ, utf16le(std::u16string(u"ab\0\0\0", 5)), "ab"},
      {"no NUL at all", REGISTRY_SZ, utf16le(u"ab"), "ab"},
      {"a trailing odd byte is ignored", REGISTRY_SZ, utf16le(u"ab") + "c", "ab"},
      {"a single byte", REGISTRY_SZ, "x", ""},
      {"empty", REGISTRY_SZ, "", ""},
      {"Chinese", REGISTRY_SZ, utf16le(u"D:\\插件"), "D:\\插件"},
      {"a lone surrogate", REGISTRY_SZ, utf16le(std::u16string(u"a") + char16_t(0xD800) + u"b"),
       "a\xEF\xBF\xBD"
       "b"},
      {"a surrogate pair", REGISTRY_SZ, utf16le(u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {"REG_EXPAND_SZ is not expanded", REGISTRY_EXPAND_SZ, utf16le(u"%ProgramFiles%\\SU"),
       "%ProgramFiles%\\SU"},
      {"REG_MULTI_SZ: NULs between as line feeds", REGISTRY_MULTI_SZ,
       utf16le(std::u16string(u"one\0two\0\0three\0\0", 17)), "one\ntwo\n\nthree"},
      {"an inner NUL in REG_SZ stays", REGISTRY_SZ, utf16le(std::u16string(u"a\0b\0", 4)),
       std::string("a\0b", 3)},
      {"REG_DWORD", REGISTRY_DWORD, std::string("\x2a\0\0\0", 4), std::nullopt},
      {"REG_BINARY", REGISTRY_BINARY, utf16le(u"C:\\SU"), std::nullopt},
      {"REG_NONE", 0, utf16le(u"C:\\SU"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registryValueText(c.type, c.data), c.text);
  }
}

// Lines as wine64 reg add made Wine 8.0 save them in a prefix that wineboot set up (user.reg), with a
// system.reg section: "reg add HKLM\Software\SketchUp\SketchUp 2022 /reg:32" went to Wow6432Node.
const std::string REAL_FILE = R"REG(WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\SketchUp\\SketchUp 2021\\\[br\]] 1797385751
#time=1dd8cffa59da0ec
@="x"

[Software\\VextoProbe\\Forms] 1797385761
#time=1dd8cffab9f074c
@="default here"
"Bin"=hex:41,42,43
"Chinese"="D:\\\x63d2\x4ef6\\\xe9"
"Dw"=dword:0000002a
"Empty"=""
"Exp"=str(2):"%ProgramFiles%\\SketchUp"
"hex(2)"=hex(0):00,00
"LongBin"=hex:41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,\
  41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,\
  41,41,41,41,41,41,41,41,41,41,41,41,41,41
"Multi"=str(7):"one\0two\0three\0"
"name\"with\\quote"="v"
"Plain"="C:\\Program Files\\SketchUp"
"Quote"="a\"b\\c"
"Tab"="a\tb"

[Software\\Wow6432Node\\SketchUp\\SketchUp 2022] 1797385751
#time=1dd8cffa58562d4
"InstallDir"="C:\\SU22"
)REG";

// Looks up one value per row in the sample and compares its text. The key must match a whole
// section name: "Software\VextoProbe" finds nothing, although a section below it exists.
TEST(WineRegistryFile, ReadsWhatWineWrites) {
  const WineRegistryFile file(REAL_FILE);
  struct Case {
    const char* key;
    const char* value;
    std::optional<std::string> text;  // through registryValueText
  };
  // Keys here have single backslashes once C++ has read the literals, whereas the section headers
  // in the sample keep the doubled ones that the parser unescapes.
  const Case cases[] = {
      {"Software\\VextoProbe\\Forms", "Plain", "C:\\Program Files\\SketchUp"},
      {"SOFTWARE\\vextoprobe\\FORMS", "pLAIN", "C:\\Program Files\\SketchUp"},
      {"Software\\VextoProbe\\Forms", "", "default here"},
      {"Software\\VextoProbe\\Forms", "Quote", "a\"b\\c"},
      {"Software\\VextoProbe\\Forms", "name\"with\\quote", "v"},
      {"Software\\VextoProbe\\Forms", "Chinese", "D:\\插件\\é"},
      {"Software\\VextoProbe\\Forms", "Exp", "%ProgramFiles%\\SketchUp"},
      {"Software\\VextoProbe\\Forms", "Multi", "one\ntwo\nthree"},
      {"Software\\VextoProbe\\Forms", "Tab", "a\tb"},
      {"Software\\VextoProbe\\Forms", "Empty", ""},
      {"Software\\VextoProbe\\Forms", "Dw", std::nullopt},
      {"Software\\VextoProbe\\Forms", "Bin", std::nullopt},
      {"Software\\VextoProbe\\Forms", "hex(2)", std::nullopt},
      {"Software\\VextoProbe\\Forms", "Missing", std::nullopt},
      {"Software\\VextoProbe", "Plain", std::nullopt},
      {"Software\\SketchUp\\SketchUp 2021\\[br]", "", "x"},
      {"Software\\Wow6432Node\\SketchUp\\SketchUp 2022", "InstallDir", "C:\\SU22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " | " + c.value);
    const auto value = file.value(c.key, c.value);
    // A missing value and a value without text both end as nullopt here, so the "Dw", "Bin" and
    // "hex(2)" rows do not show that those values were found; the next test does.
    EXPECT_EQ(value ? registryValueText(value->type, value->data) : std::nullopt, c.text);
  }
  EXPECT_EQ(file.arch(), "win64");
}

TEST(WineRegistryFile, BinaryTypesAndContinuations) {
  const WineRegistryFile file(REAL_FILE);
  const auto dword = file.value("Software\\VextoProbe\\Forms", "Dw");
  ASSERT_TRUE(dword);
  EXPECT_EQ(dword->type, REGISTRY_DWORD);
  // The number 0x0000002a is stored low byte first, giving 2a 00 00 00.
  EXPECT_EQ(dword->data, std::string("\x2a\0\0\0", 4));
  const auto longBin = file.value("Software\\VextoProbe\\Forms", "LongBin");
  ASSERT_TRUE(longBin);
  EXPECT_EQ(longBin->type, REGISTRY_BINARY);
  // The list spans three lines of 21, 25 and 14 bytes, 60 in all, and 0x41 is 'A'. A lost or
  // doubled continuation line would change the length.
  EXPECT_EQ(longBin->data, std::string(60, 'A'));
  const auto none = file.value("Software\\VextoProbe\\Forms", "hex(2)");
  ASSERT_TRUE(none);
  // "hex(2)" is only the quoted name of this value; its type comes from the hex(0) after the
  // equals sign.
  EXPECT_EQ(none->type, 0u);
}

// Wraps the lines in a minimal file with the single key K and returns the text of one value. The
// body may open further sections itself. The result is nullopt both when no line parses and when
// the type has no text, as with str(b), which is type 11.
std::optional<std::string> textOf(const std::string& body, std::string_view value = "v") {
  const WineRegistryFile file("WINE REGISTRY Version 2\n\n[K] 1\n" + body);
  const auto found = file.value("K", value);
  if (!found) return std::nullopt;
  return registryValueText(found->type, found->data);
}

TEST(WineRegistryFile, ValueForms) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> text;
  };
  // Escapes are greedy: \x43d is the one character U+043D, but \x42\x43; gives "BC;" because a
  // backslash and a semicolon are not hex digits. \x12345 takes four digits, U+1234, and leaves
  // the "5" as text. In the row with [L], the section for K already ends before that header, so
  // the continued list runs out of body and returns the bytes read so far.
  const Case cases[] = {
      {"hex(2) continued over lines", "\"v\"=hex(2):43,00,3a,00,\\\n  5c,00,53,00,\\\n  55,00,00,00\n",
       "C:\\SU"},
      {"hex(7) multi-string", "\"v\"=hex(7):61,00,00,00,62,00,00,00,00,00\n", "a\nb"},
      {"hex(1) with an odd byte", "\"v\"=hex(1):61,00,62\n", "a"},
      {"str(1) is REG_SZ", "\"v\"=str(1):\"plain\"\n", "plain"},
      {"type numbers are hexadecimal", "\"v\"=str(b):\"q\"\n", std::nullopt},
      {"octal and short hex escapes", "\"v\"=\"\\101\\x42\\x43;\"\n", "ABC;"},
      {"a hex escape takes up to four digits", "\"v\"=\"\\x43d\"\n", "\xD0\xBD"},
      {"a lone \\x", "\"v\"=\"a\\xg\"\n", "axg"},
      {"C escapes", "\"v\"=\"\\a\\b\\e\\f\\n\\r\\t\\v\"\n", "\a\b\x1b\f\n\r\t\v"},
      {"raw UTF-8 in the file", "\"v\"=\"插件\"\n", "插件"},
      {"broken UTF-8 in the file",
       "\"v\"=\"a\xFF"
       "b\"\n",
       "a\xEF\xBF\xBD"
       "b"},
      {"CRLF line ends", "\"v\"=\"crlf\"\r\n", "crlf"},
      {"blanks around =", "\"v\" = \"x\"\n", "x"},
      {"the later of two lines wins", "\"v\"=\"1\"\n\"V\"=\"2\"\n", "2"},
      {"a malformed later line leaves the earlier", "\"v\"=\"1\"\n\"v\"=\"2\n", "1"},
      {"unterminated string", "\"v\"=\"abc\n", std::nullopt},
      {"unterminated name", "\"v=\"abc\"\n", std::nullopt},
      {"no =", "\"v\" \"abc\"\n", std::nullopt},
      {"unknown data form", "\"v\"=qword:1\n", std::nullopt},
      {"bad hex byte", "\"v\"=hex(1):6g,00\n", std::nullopt},
      {"continuation at the end of the file", "\"v\"=hex(1):61,00,\\", "a"},
      {"a continuation does not swallow the next header", "\"v\"=hex(1):61,00,\\\n[L] 1\n\"w\"=\"x\"\n", "a"},
      {"a string with an escaped line feed", "\"v\"=\"a\\nb\"\n", "a\nb"},
      {"a huge \\x value is cut to 16 bits", "\"v\"=\"\\x12345\"\n",
       "\xE1\x88\xB4"
       "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf(c.body), c.text);
  }
}

// Covers how the constructor splits a file into sections and how lookups join sections of the same
// key. [A\\B] and [a\\b] hash alike once lower-cased and are visited in file order, so the second
// "v" replaces the first.
TEST(WineRegistryFile, Sections) {
  const std::string text =
      "WINE REGISTRY Version 2\n"
      "[A\\\\B] 1\n\"v\"=\"first\"\n\"only\"=\"o\"\n"
      "[Other] 1\n\"v\"=\"other\"\n"
      "[a\\\\b] 2\n\"v\"=\"second\"\n"
      "[Broken\\\\Header\n\"v\"=\"lost\"\n"
      "[\\x41\\x42] 3\n\"v\"=\"escaped\"\n";
  const WineRegistryFile file(text);
  const auto text0 = [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
    const auto found = file.value(key, value);
    if (!found) return std::nullopt;
    return registryValueText(found->type, found->data);
  };
  // A key saved twice is one key; the later line of a value wins, other values stay.
  EXPECT_EQ(text0("A\\B", "v"), "second");
  // Only the first of the two sections holds this value, so the lookup has to visit both.
  EXPECT_EQ(text0("A\\B", "only"), "o");
  EXPECT_EQ(text0("Other", "v"), "other");
  // Lines after a header that does not close belong to no key, not to the one before.
  EXPECT_EQ(text0("a\\b", "lost"), std::nullopt);
  EXPECT_EQ(text0("Broken\\Header", "v"), std::nullopt);
  // The \x escapes make the header hash take its decoding path, which must arrive at the same hash
  // as the plain lower-cased "ab" of the lookup.
  EXPECT_EQ(text0("AB", "v"), "escaped");
  EXPECT_EQ(file.arch(), "");
}

// The first line must equal the version 2 magic exactly, otherwise nothing is indexed. The version
// 1 text has a well-formed section and value, so only its first line can be the reason the lookup
// finds nothing.
TEST(WineRegistryFile, NotARegistryFile) {
  for (const std::string& text : {std::string(), std::string("WINE REGISTRY Version 1\n[K] 1\n\"v\"=\"x\"\n"),
                                  std::string("REGEDIT4\n[K]\n\"v\"=\"x\"\n"), std::string("\0\0\0", 3)}) {
    EXPECT_FALSE(WineRegistryFile(text).value("K", "v"));
  }
}

}  // namespace
}  // namespace vexto::platform
