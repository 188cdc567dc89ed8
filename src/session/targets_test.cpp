#include "session/targets.h"

#include <gtest/gtest.h>

namespace vexto::session {
namespace {

detect::InstallTarget detected(std::uint32_t year, const char* dir, std::optional<std::string> version) {
  detect::InstallTarget target;
  target.year = year;
  target.pluginsDir = dir;
  target.installedVersion = std::move(version);
  return target;
}

TEST(TargetList, TickedTargetsThenPickedFoldersEachFolderOnce) {
  struct Case {
    const char* name;
    std::vector<detect::InstallTarget> ticked;
    std::vector<fs::path> picked;
    std::vector<fs::path> dirs;
    std::vector<std::optional<std::string>> previous;
  };
  const Case cases[] = {
      {"in order",
       {detected(2024, "/p/24", "2.0"), detected(2023, "/p/23", std::nullopt)},
       {"/m/b", "/m/a"},
       {"/p/24", "/p/23", "/m/b", "/m/a"},
       {"2.0", std::nullopt, std::nullopt, std::nullopt}},
      {"picked folder equal to a ticked one",
       {detected(2024, "/p/24", "2.0")},
       {"/m", "/p//24/"},
       {"/p/24", "/m"},
       {"2.0", std::nullopt}},
      {"picked twice", {}, {"/m/a", "/m/a/", "/m/b"}, {"/m/a", "/m/b"}, {std::nullopt, std::nullopt}},
      {"two versions sharing a folder",
       {detected(2024, "/p", "2.1"), detected(2023, "/p", "1.0")},
       {},
       {"/p"},
       {"2.1"}},
      {"nothing", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const TargetList list = targetList(c.ticked, c.picked);
    EXPECT_EQ(list.dirs, c.dirs) << c.name;
    EXPECT_EQ(list.previousVersions, c.previous) << c.name;
  }
}

TEST(SamePath, ComparesComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},  {"/a//b", "/a/b", true},   {"/a/b/", "/a/b", true},
      {"/a/b", "/a/c", false}, {"/a/b", "/a/b/c", false}, {"a/b", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace vexto::session
