#include "session/targets.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_support.h"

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
  constexpr TargetScope DETECTED = TargetScope::Detected;
  constexpr TargetScope PICKED = TargetScope::HandPicked;
  struct Case {
    const char* name;
    std::vector<detect::InstallTarget> ticked;
    std::vector<fs::path> picked;
    TargetList targets;
  };
  const Case cases[] = {
      {"in order",
       {detected(2024, "/p/24", "2.0"), detected(2023, "/p/23", std::nullopt)},
       {"/m/b", "/m/a"},
       {{"/p/24", DETECTED, "2.0"},
        {"/p/23", DETECTED, std::nullopt},
        {"/m/b", PICKED, std::nullopt},
        {"/m/a", PICKED, std::nullopt}}},
      {"picked folder equal to a ticked one",
       {detected(2024, "/p/24", "2.0")},
       {"/m", "/p//24/"},
       {{"/p/24", DETECTED, "2.0"}, {"/m", PICKED, std::nullopt}}},
      {"picked twice",
       {},
       {"/m/a", "/m/a/", "/m/b"},
       {{"/m/a", PICKED, std::nullopt}, {"/m/b", PICKED, std::nullopt}}},
      {"two versions sharing a folder",
       {detected(2024, "/p", "2.1"), detected(2023, "/p", "1.0")},
       {},
       {{"/p", DETECTED, "2.1"}}},
      {"nothing", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(targetList(c.ticked, c.picked), c.targets) << c.name;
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

TEST(UninstallTargetList, DetectedFoldersHoldingVextoThenNamedOnesEachOnce) {
  testing::TempDir dir;
  const auto withFolder = dir / "2024/Plugins";
  const auto withEntryFile = dir / "2023/Plugins";
  const auto empty = dir / "2022/Plugins";
  const auto withFile = dir / "2021/Plugins";
  const auto named = dir / "named/Plugins";
  testing::writeFile(withFolder / "Vexto/a.rb", "x");
  testing::writeFile(withEntryFile / "Vexto.rb", "x");
  testing::writeFile(withFile / "Vexto", "a file, not a Vexto folder");
  std::filesystem::create_directories(empty);
  std::vector<detect::InstallTarget> found;
  for (const auto& plugins : {withFolder, withEntryFile, empty, withFile}) {
    detect::InstallTarget target;
    target.pluginsDir = plugins;
    found.push_back(target);
  }
  platform::Platform& system = platform::systemPlatform();
  const std::vector<fs::path> twiceNamed = {named, withEntryFile / "", named};
  EXPECT_EQ(uninstallTargetList(system, found, twiceNamed),
            (std::vector<fs::path>{withFolder, withEntryFile, named}));
  EXPECT_EQ(uninstallTargetList(system, {}, {}), std::vector<fs::path>{});
  EXPECT_EQ(uninstallTargetList(system, {found[2]}, {}), std::vector<fs::path>{});
}

}  // namespace
}  // namespace vexto::session
