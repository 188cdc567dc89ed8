#include "session/uninstall.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fake_platform.h"
#include "install/entry_rules.h"
#include "memory_file_system.h"
#include "platform/platform.h"
#include "session/targets.h"
#include "session/texts.h"
#include "test_support.h"

namespace vexto::session {
namespace {

using testing::FakeThreads;
using testing::MemoryFileSystem;

std::filesystem::path in(std::string_view relative) {
  return platform::joinPath(MemoryFileSystem::base(), relative);
}

TEST(UninstallFrom, RemovesVextoAndItsEntryFileAndSaysWhichVersion) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    bool removed;
    std::optional<std::string> version;
    std::string line;  // {D}: the folder
  };
  const Case cases[] = {
      {"with a manifest",
       {{"Vexto/release_manifest.json", R"({"plugin_version":"2.1.0"})"},
        {"Vexto.rb", "x"},
        {"other.rb", "o"}},
       true,
       "2.1.0",
       "{D}：已卸载 Vexto 2.1.0"},
      {"without a version", {{"Vexto.rb", "x"}, {"other.rb", "o"}}, true, std::nullopt, "{D}：已卸载 Vexto"},
      {"only the folder", {{"Vexto/a.rb", "x"}, {"other.rb", "o"}}, true, std::nullopt, "{D}：已卸载 Vexto"},
      {"nothing there", {{"other.rb", "o"}}, false, std::nullopt, "{D}：未安装 Vexto，无需卸载"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem files;
    FakeThreads threads;
    const auto plugins = in("Plugins");
    for (const auto& [path, content] : c.files) files.writeFile(platform::joinPath(plugins, path), content);
    const auto outcome = uninstallFrom(files, threads, plugins);
    ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.error();
    EXPECT_EQ(outcome->removed, c.removed) << c.what;
    EXPECT_EQ(outcome->removedVersion, c.version) << c.what;
    std::string line = c.line;
    line.replace(line.find("{D}"), 3, platform::pathToText(plugins));
    EXPECT_EQ(uninstallLine(*outcome), line) << c.what;
    EXPECT_EQ(files.treeOf(plugins), std::set<std::string>{"other.rb"}) << c.what;
  }
  MemoryFileSystem files;
  FakeThreads threads;
  const auto missing = uninstallFrom(files, threads, in("not/there"));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->removed);
  EXPECT_FALSE(files.pathExists(in("not")));
}

// An installation cut off with the old Vexto moved aside: the uninstallation first puts it back, so the
// version it reports and removes is the one that was there.
TEST(UninstallFrom, FinishesAnInterruptedInstallationFirst) {
  MemoryFileSystem files;
  FakeThreads threads;
  const auto plugins = in("Plugins");
  files.writeFile(plugins / ".vxb/Vexto/release_manifest.json", R"({"plugin_version":"1.0"})");
  files.writeFile(plugins / ".vxs/Vexto.rb", "new");
  // The journal records who the new entry file is: only that one goes back to the stage.
  const auto id = files.fileId(plugins / ".vxs/Vexto.rb");
  ASSERT_TRUE(id.has_value());
  char idText[48];
  std::snprintf(idText, sizeof idText, "%llx:%llx", static_cast<unsigned long long>(id->volume),
                static_cast<unsigned long long>(id->index));
  files.writeFile(plugins / ".vxj",
                  "vexto-journal 2\no-\t-\tVexto\n-n\t" + std::string(idText) + "\tVexto.rb\nend\n");
  const auto outcome = uninstallFrom(files, threads, plugins);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->removed);
  EXPECT_EQ(outcome->removedVersion, "1.0");
  EXPECT_EQ(files.targetKind(plugins), platform::PathKind::Directory);
  EXPECT_TRUE(files.treeOf(plugins).empty());
}

}  // namespace
}  // namespace vexto::session
