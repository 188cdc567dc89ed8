#include "platform/names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#include "test_support.h"
#endif

namespace vexto::names {
namespace {

TEST(PathNames, SplitAndResolve) {
  EXPECT_EQ(splitComponents("a//b\\"), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(splitComponents(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(resolvedComponents("Vexto//a\\./b/../c"), (std::vector<std::string_view>{"Vexto", "a", "c"}));
  EXPECT_EQ(resolvedComponents("..\\..\\x"), (std::vector<std::string_view>{"x"}));
  EXPECT_TRUE(resolvedComponents("Vexto/..").empty());
}

// Pairs that Windows or Wine take for one name, and pairs they keep apart. The table is the same on every
// build: the Windows build runs it under Wine.
TEST(PathNames, CaseFoldingAsWindowsAndWineCompare) {
  const std::pair<std::string, std::string> same[] = {
      {"Vexto.rb", "VEXTO.RB"},
      {"\u00C4", "\u00E4"},  // Ä ä
      {"\u03A3", "\u03C3"},  // Σ σ
      {"\u03C3", "\u03C2"},  // σ ς
      {"\u212A", "k"},       // Kelvin sign
      {"\u212A", "K"},
      {"\u01C4", "\u01C5"},          // Ǆ ǅ
      {"\u01C5", "\u01C6"},          // ǅ ǆ
      {"stra\u00DFe", "STRASSE"},    // ß folds to ss
      {"\u1E9E", "ss"},              // capital sharp s
      {"\u0131", "I"},               // dotless i upper-cases to I
      {"\u017F", "s"},               // long s
      {"\u00B5", "\u03BC"},          // micro sign, mu
      {"\uFB03", "ffi"},             // ligature
      {"\U00010400", "\U00010428"},  // Deseret, outside the BMP
      {"\u0130", "i\u0307"},         // İ folds to i and a combining dot
  };
  for (const auto& [a, b] : same) EXPECT_TRUE(sameName(a, b)) << a << " " << b;
  const std::pair<std::string, std::string> apart[] = {
      {"\u00E9", "e\u0301"},  // not normalised
      {"\u0130", "i"},       {"a", "b"}, {"Vexto", "Vexto.rb"}, {"\u4E2D", "\u4E2E"},
  };
  for (const auto& [a, b] : apart) EXPECT_FALSE(sameName(a, b)) << a << " " << b;
  EXPECT_EQ(foldedName("Vexto.RB"), "vexto.rb");
  EXPECT_EQ(foldedName("\xFF"), "\uFFFD");
}

TEST(PathNames, ShortNameAliases) {
  const std::pair<const char*, bool> cases[] = {
      {"VXS~1", true},         {"vxs~1", true},        {"_VXS~XXY", true}, {"LONG~ELS.RB", true},
      {"LONG~1.R", true},      {"~1", true},           {"A~1.", true},     {"\u4E2D\u6587~1.rb", true},
      {"ABCDEFG~1.RB", false}, {"LONG~1.RUBY", false}, {"a~b.c.d", false}, {"VXS1", false},
      {"long.rb", false},      {".vxs", false},
  };
  for (const auto& [name, alias] : cases) EXPECT_EQ(isShortNameAlias(name), alias) << name;
}

TEST(PathNames, ControlCharacters) {
  EXPECT_TRUE(hasControlCharacter("a\x01"));
  EXPECT_TRUE(hasControlCharacter("\x1F"));
  EXPECT_TRUE(hasControlCharacter("a\x7F"));
  EXPECT_FALSE(hasControlCharacter("a b\u00A0\u4E2D"));
  EXPECT_FALSE(hasControlCharacter(""));
}

#ifdef _WIN32
// The system itself (Wine, when this runs under it) agrees: the short name it makes for a long one is in the
// alias form, and names equal under the folding reach one file.
TEST(PathNames, TheSystemTakesTheseNamesForOne) {
  testing::TempDir dir;
  const std::wstring folder = dir.path().wstring() + L"\\";
  const auto create = [&](std::string_view name) {
    const HANDLE file = CreateFileW((folder + text::toWide(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    CloseHandle(file);
  };
  const auto exists = [&](std::string_view name) {
    return GetFileAttributesW((folder + text::toWide(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  create("longfilename.rb");
  wchar_t shortPath[MAX_PATH];
  const DWORD length = GetShortPathNameW((folder + L"longfilename.rb").c_str(), shortPath, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string shortName(
      text::lastComponent(text::fromWide(std::wstring_view(shortPath, length)), "\\"));
  EXPECT_NE(shortName, "longfilename.rb");
  EXPECT_TRUE(isShortNameAlias(shortName)) << shortName;
  EXPECT_TRUE(exists(shortName)) << shortName;

  // Whatever the system reaches by another spelling, the rule must take for the same name.
  create("Vexto.rb");
  EXPECT_TRUE(exists("VEXTO.RB"));
  for (const auto& [made, asked] : std::vector<std::pair<std::string, std::string>>{
           {"\u00E4.rb", "\u00C4.rb"}, {"\u03C3.rb", "\u03A3.rb"}, {"\u01C6.rb", "\u01C4.rb"}}) {
    create(made);
    if (exists(asked)) {
      EXPECT_TRUE(sameName(made, asked)) << made << " " << asked;
    }
  }
}
#endif

}  // namespace
}  // namespace vexto::names
