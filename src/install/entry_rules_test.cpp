#include "install/entry_rules.h"

#include <gtest/gtest.h>

namespace vexto::install {
namespace {

TEST(EntryRules, WindowsStorableComponents) {
  const std::pair<std::string, bool> cases[] = {
      {"main.rb", true},
      {"CON", false},
      {"con", false},
      {"nul.rb", false},
      {"Aux.tar.gz", false},
      {"COM1", false},
      {"lpt9.txt", false},
      {"COM\u00B9", false},
      {"LPT\u00B3.rb", false},
      {"COM10", true},
      {"CONSOLE", true},
      {"NUL .rb", false},
      {"a.rb:s", false},
      {"C:x", false},
      {"b.rb.", false},
      {"c.rb ", false},
      {"...", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {std::string("a\tb"), false},
      {std::string("a\x1f"), false},
      {" lead", true},
      {".hidden", true},
      {"中文.rb", true},
  };
  for (const auto& [name, storable] : cases) EXPECT_EQ(isStorableOnWindows(name), storable) << name;
}

TEST(EntryRules, EveryComponentIsCheckedButNavigationComponents) {
  EXPECT_TRUE(hasStorableComponents("Vexto/lib/main.rb", NameUnit::Bytes));
  EXPECT_TRUE(hasStorableComponents("Vexto/./a/../b.rb", NameUnit::Bytes));
  EXPECT_TRUE(hasStorableComponents("Vexto/", NameUnit::Bytes));
  EXPECT_FALSE(hasStorableComponents("Vexto/CON/x.rb", NameUnit::Bytes));
  EXPECT_FALSE(hasStorableComponents("Vexto\\x.rb.\\y", NameUnit::Bytes));
}

TEST(EntryRules, ComponentLengthIsMeasuredAsTheFileSystemDoes) {
  std::string chinese90;
  for (int i = 0; i < 90; ++i) chinese90 += "中";  // 90 UTF-16 units, 270 bytes
  const std::string emoji = "\U0001F600";          // 2 UTF-16 units, 4 bytes
  std::string emoji128;
  for (int i = 0; i < 128; ++i) emoji128 += emoji;  // 256 units
  const std::string ascii255(255, 'a');
  EXPECT_TRUE(hasStorableComponents("Vexto/" + chinese90, NameUnit::Utf16));
  EXPECT_FALSE(hasStorableComponents("Vexto/" + chinese90, NameUnit::Bytes));
  EXPECT_FALSE(hasStorableComponents("Vexto/" + emoji128, NameUnit::Utf16));
  EXPECT_TRUE(hasStorableComponents("Vexto/" + ascii255, NameUnit::Bytes));
  EXPECT_FALSE(hasStorableComponents("Vexto/" + ascii255 + "a", NameUnit::Utf16));
  EXPECT_EQ(utf16Length(emoji + "a中"), 4u);
}

TEST(EntryRules, ResolvedComponents) {
  EXPECT_EQ(resolvedComponents("Vexto//a\\./b/../c"), (std::vector<std::string_view>{"Vexto", "a", "c"}));
  EXPECT_TRUE(resolvedComponents("Vexto/..").empty());
}

TEST(EntryTree, FilesAndFoldersMustNotClaimTheSamePath) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
    int clashAt;                                        // index of the refused entry, -1 for none
  };
  const Case cases[] = {
      {"plain", {{"Vexto.rb", false}, {"Vexto/", true}, {"Vexto/a.rb", false}}, -1},
      {"file then inside it", {{"Vexto/x", false}, {"Vexto/x/y.rb", false}}, 1},
      {"inside then the file", {{"Vexto/x/y.rb", false}, {"Vexto/x", false}}, 1},
      {"file then folder entry", {{"Vexto/x", false}, {"Vexto/x/", true}}, 1},
      {"other case", {{"Vexto/Lib", false}, {"vexto/lib/a.rb", false}}, 1},
      {"through dot-dot", {{"Vexto/x", false}, {"Vexto/y/../x/z", false}}, 1},
      {"file named twice", {{"Vexto/a.rb", false}, {"Vexto\\a.rb", false}}, -1},
      {"folder named twice", {{"Vexto/", true}, {"Vexto//", true}}, -1},
      {"file that is the folder itself", {{"Vexto/..", false}}, 0},
      {"folder entry that is the folder itself", {{"Vexto/../", true}}, -1},
  };
  for (const Case& c : cases) {
    EntryTree tree;
    int refused = -1;
    for (std::size_t i = 0; i < c.entries.size() && refused < 0; ++i)
      if (!tree.add(c.entries[i].first, c.entries[i].second)) refused = static_cast<int>(i);
    EXPECT_EQ(refused, c.clashAt) << c.name;
  }
}

}  // namespace
}  // namespace vexto::install
