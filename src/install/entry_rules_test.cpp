/*
 * Pins down the entry name rules in two groups. The EntryRules tests go from a single component to
 * whole paths: what Windows can store, which forms are refused on every system, and how length is
 * measured. The FirstClash tests feed lists of names through clashIn and compare the index of the
 * first refused entry, so the order of entries within a case is part of what is tested.
 */
#include "install/entry_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexto::install {
namespace {

TEST(EntryRules, WindowsStorableComponents) {
  // A device name is judged on the text before the first dot without trailing spaces: "NUL .rb"
  // gives "NUL" and is refused. Exactly one digit may follow COM or LPT, so "COM10" passes, as
  // does "CONSOLE", which is only compared whole.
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
      {std::string("a\x7f"), true},  // storable; refused as a control character below
      {" lead", true},
      {".hidden", true},
      {"中文.rb", true},
  };
  for (const auto& [name, storable] : cases) EXPECT_EQ(isStorableOnWindows(name), storable) << name;
}

// "." and ".." would fail the trailing dot rule if they were checked like other names, and so
// would the empty component after a closing separator.
TEST(EntryRules, EveryComponentIsCheckedButNavigationComponents) {
  EXPECT_TRUE(hasStorableComponents("Vexto/lib/main.rb", NameUnit::Bytes));
  EXPECT_TRUE(hasStorableComponents("Vexto/./a/../b.rb", NameUnit::Bytes));
  EXPECT_TRUE(hasStorableComponents("Vexto/", NameUnit::Bytes));
  EXPECT_FALSE(hasStorableComponents("Vexto/CON/x.rb", NameUnit::Bytes));
  // The backslash separates too, so "x.rb." is a component of its own and fails for its trailing
  // dot.
  EXPECT_FALSE(hasStorableComponents("Vexto\\x.rb.\\y", NameUnit::Bytes));
}

// Names that Windows or Wine may resolve to another name, and control characters, are refused on every
// system.
TEST(EntryRules, AliasesAndControlCharactersAreRefused) {
  // The literal with \x01 is split in two because a hex escape takes in every hex digit that
  // follows: "\x01b" would be the single character 0x1B.
  const std::pair<std::string, bool> cases[] = {
      {"Vexto/VXS~1", false},
      {"Vexto/_VXS~XXY", false},
      {"Vexto/LONG~ELS.RB", false},
      {"Vexto/long~els.rb/x", false},
      {"Vexto/~1", false},
      {"Vexto/a\x01"
       "b",
       false},
      {"Vexto/a\x1F", false},
      {"Vexto/a\x7F", false},
      {"Vexto/longer~name.rb", true},  // more than 8 before the dot: no short name
      {"Vexto/LONG~ELS.RUBY", true},   // more than 3 after it
      {"Vexto/a~b.c.d", true},         // two dots
      {"Vexto/longfilename.rb", true},
  };
  for (const auto& [name, accepted] : cases)
    EXPECT_EQ(hasStorableComponents(name, NameUnit::Bytes), accepted) << name;
}

// The limit is 255 in either unit, so one name can pass on one file system and fail on the other.
TEST(EntryRules, ComponentLengthIsMeasuredAsTheFileSystemDoes) {
  std::string chinese90;
  for (int i = 0; i < 90; ++i) chinese90 += "中";  // 90 UTF-16 units, 270 bytes
  const std::string emoji = "\U0001F600";          // 2 UTF-16 units, 4 bytes
  std::string emoji128;
  // 128 emoji make 256 units, one over the limit, although they are only 128 characters.
  for (int i = 0; i < 128; ++i) emoji128 += emoji;  // 256 units
  const std::string ascii255(255, 'a');
  // The same 90 characters count as 90 in UTF-16 units and as 270 in bytes, which decides the two
  // results.
  EXPECT_TRUE(hasStorableComponents("Vexto/" + chinese90, NameUnit::Utf16));
  EXPECT_FALSE(hasStorableComponents("Vexto/" + chinese90, NameUnit::Bytes));
  EXPECT_FALSE(hasStorableComponents("Vexto/" + emoji128, NameUnit::Utf16));
  EXPECT_TRUE(hasStorableComponents("Vexto/" + ascii255, NameUnit::Bytes));
  EXPECT_FALSE(hasStorableComponents("Vexto/" + ascii255 + "a", NameUnit::Utf16));
  // The emoji is a surrogate pair: 2 + 1 + 1 = 4.
  EXPECT_EQ(utf16Length(emoji + "a中"), 4u);
}

TEST(EntryRules, ResolvedComponents) {
  // The empty component and "." drop out and ".." takes back "b", which leaves Vexto, a, c.
  EXPECT_EQ(resolvedComponents("Vexto//a\\./b/../c"), (std::vector<std::string_view>{"Vexto", "a", "c"}));
  EXPECT_TRUE(resolvedComponents("Vexto/..").empty());
}

// Runs firstClash over a list of (name, is a directory) pairs; the index returned counts the
// entries without a path as well.
std::optional<std::size_t> clashIn(const std::vector<std::pair<std::string, bool>>& entries) {
  return firstClash(entries.size(), [&](std::size_t i) -> std::optional<EntryPath> {
    // An empty name stands for an entry without an enclosed path.
    if (entries[i].first.empty()) return std::nullopt;
    // The EntryPath only views the string in entries, which outlives the call, as firstClash
    // requires.
    return EntryPath{entries[i].first, entries[i].second};
  });
}

// Each case gives the whole list and the one index expected. The later entry of a clashing pair is
// the refused one, whichever of the two is the file.
TEST(FirstClash, FilesAndFoldersMustNotClaimTheSamePath) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
    int clashAt;                                        // index of the refused entry, -1 for none
  };
  // In "an earlier file clashes with a later folder", entry 0 needs Vexto/d as a folder and entry
  // 2 is a file there, so the later index, 2, is the answer. In "the first clash in archive
  // order", entries 2 and 3 both clash, and the lower index wins.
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
      // Names that Windows takes for one: one file there, two on Linux, so the later one is refused.
      {"file spelt in another case", {{"Vexto/a.rb", false}, {"Vexto/A.rb", false}}, 1},
      {"folder spelt in another case", {{"Vexto/lib/a.rb", false}, {"Vexto/LIB/b.rb", false}}, 1},
      {"umlaut", {{"Vexto/\u00C4.rb", false}, {"Vexto/\u00E4.rb", false}}, 1},
      {"sigma and final sigma", {{"Vexto/\u03C3", false}, {"Vexto/\u03C2", false}}, 1},
      {"capital sigma and final sigma", {{"Vexto/\u03A3/", true}, {"Vexto/\u03C2/", true}}, 1},
      {"Kelvin sign", {{"Vexto/k.rb", false}, {"Vexto/\u212A.rb", false}}, 1},
      {"title-case digraph", {{"Vexto/\u01C5", false}, {"Vexto/\u01C6", false}}, 1},
      {"sharp s folds to ss", {{"Vexto/stra\u00DFe.rb", false}, {"Vexto/STRASSE.rb", false}}, 1},
      {"dotless i upper-cases to I", {{"Vexto/\u0131.rb", false}, {"Vexto/i.rb", false}}, 1},
      {"composed and decomposed stay apart", {{"Vexto/\u00E9", false}, {"Vexto/e\u0301", false}}, -1},
      {"the first clash in archive order",
       {{"Vexto/a", false}, {"Vexto/b", false}, {"Vexto/b/c", false}, {"Vexto/a/c", false}},
       2},
      {"an earlier file clashes with a later folder",
       {{"Vexto/d/e", false}, {"Vexto/f", false}, {"Vexto/d", false}},
       2},
      {"entries without a path take no part", {{"Vexto/x", false}, {"", false}, {"Vexto/x/", true}}, 2},
  };
  for (const Case& c : cases) {
    const std::optional<std::size_t> clash = clashIn(c.entries);
    // An absent result becomes -1, which no index can equal, so both outcomes fit one comparison.
    EXPECT_EQ(clash ? static_cast<int>(*clash) : -1, c.clashAt) << c.name;
  }
}

// The walk goes one depth at a time: a deep path is as cheap as a wide one, and a clash deep down is found.
TEST(FirstClash, DeepPaths) {
  std::string deep = "Vexto";
  // With 5000 nested folders, a walk that recursed or kept every level's nodes would show its cost
  // here.
  for (int i = 0; i < 5000; ++i) deep += "/d";
  std::vector<std::pair<std::string, bool>> entries;
  // f0 to f49 take the indexes 0 to 49 and share all their folders, so none of them clashes.
  for (int i = 0; i < 50; ++i) entries.push_back({deep + "/f" + std::to_string(i), false});
  EXPECT_EQ(clashIn(entries), std::nullopt);
  // "F7" folds to the same name as "f7" of entry 7, is spelt otherwise and needs a folder where
  // that entry is a file. The new entry has index 50.
  entries.push_back({deep + "/F7/x", false});
  EXPECT_EQ(clashIn(entries), std::optional<std::size_t>(50));
}

}  // namespace
}  // namespace vexto::install
