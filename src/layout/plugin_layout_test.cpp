/*
 * Checks the layout rules with tables of names and paths. Work names and plugin names are matched
 * loosely, the layout test strictly, and the kinds test runs on paths that
 * names::resolvedComponents has already resolved, as its callers must do.
 */
#include "layout/plugin_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/names.h"

namespace vexto::layout {
namespace {

TEST(PluginLayout, WorkNamesInAnyCaseOrAliasForm) {
  // "VXS~1" spells no work name and is true only through the alias check. ".vxs2" is false because
  // a digit is added to the backup name alone.
  const std::pair<const char*, bool> cases[] = {
      {".vxs", true},   {".VXB", true},  {".Vxj", true},     {".vxc", true},
      {".vxl", true},   {"VXS~1", true}, {"_VXS~XXY", true}, {"VXL~1", true},
      {".vxs2", false}, {"vxs", false},  {"Vexto", false},   {".vx", false},
  };
  for (const auto& [name, work] : cases) EXPECT_EQ(isWorkName(name), work) << name;
}

TEST(PluginLayout, PluginNamesInAnyCase) {
  EXPECT_TRUE(isVextoDir("Vexto"));
  EXPECT_TRUE(isVextoDir("VEXTO"));
  EXPECT_FALSE(isVextoDir("Vexto.rb"));
  EXPECT_TRUE(isEntryFile("vexto.RB"));
  EXPECT_FALSE(isEntryFile("Vexto.rbz"));
}

// The layout test itself is the package's own, byte for byte and with case, on whole names: a package of
// "Vexto.rbx" and "Other/Vexto.rb" is not the plugin, and installing it would take the plugin away.
TEST(PluginLayout, LayoutTestComparesWholeNames) {
  EXPECT_TRUE(passesLayoutTest("Vexto.rb"));
  EXPECT_TRUE(passesLayoutTest("Vexto/"));
  EXPECT_TRUE(passesLayoutTest("Vexto/lib/main.rb"));
  EXPECT_TRUE(passesLayoutTest("Vexto\\lib\\a.rb"));
  for (const char* refused :
       {"Vexto.rbz", "Vexto.rbx", "Other/Vexto.rb", "VextoHelper/a.rb", "vexto.rb", "./Vexto.rb", "Vexto"})
    EXPECT_FALSE(passesLayoutTest(refused)) << refused;
}

TEST(PluginLayout, LayoutKinds) {
  struct Case {
    const char* path;
    bool isDirectory;
    bool kept;
  };
  // "Vexto/../Vexto.rb/" resolves to Vexto.rb as a folder and is refused. "Vexto/.." resolves to
  // no components at all, so it touches neither name and is kept.
  const Case cases[] = {
      {"Vexto.rb", false, true},    {"Vexto/", true, true},       {"Vexto/a.rb", false, true},
      {"Vexto", false, false},      {"vexto", false, false},      {"Vexto.rb/", true, false},
      {"Vexto.rb/x", false, false}, {"VEXTO.RB/x", false, false}, {"Vexto/../Vexto.rb/", true, false},
      {"other.rb", false, true},    {"other/", true, true},       {"Vexto/..", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keepsLayoutKinds(names::resolvedComponents(c.path), c.isDirectory), c.kept) << c.path;
}

}  // namespace
}  // namespace vexto::layout
