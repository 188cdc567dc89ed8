#include "session/texts.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace vexto::session {
namespace {

TEST(SummaryLine, NamesTheFolderTheStepAndTheFileCount) {
  struct Case {
    std::optional<std::string> previous;
    std::optional<std::string> version;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, "2.4.0", "：全新安装 2.4.0，写入 3 个文件"},
      {"2.3.1", "2.4.0", "：由 2.3.1 升级到 2.4.0，写入 3 个文件"},
      {std::nullopt, std::nullopt, "：全新安装，写入 3 个文件"},
      {"2.3.1", std::nullopt, "：由 2.3.1 升级，写入 3 个文件"},
      {"2.4.0", "2.4.0", "：重新安装 Vexto 2.4.0，写入 3 个文件"},
      {"2.4.0-rc.1", "2.4.0", "：由 2.4.0-rc.1 升级到 2.4.0，写入 3 个文件"},
      {"2.10.0", "2.9.0", "：由 2.10.0 降级到 2.9.0，写入 3 个文件"},
  };
  const std::filesystem::path dir = platform::pathFromText("插件/Plugins");
  for (const Case& c : cases) {
    EXPECT_EQ(summaryLine({dir, c.previous, 3, {}}, c.version), platform::pathToText(dir) + c.line);
  }
}

TEST(StartBlocker, NoTargetsFirstThenARunningSketchUp) {
  const TargetList none;
  const TargetList one{Target{"/p"}};
  EXPECT_EQ(startBlocker(none, true), NO_TARGET_SELECTED);
  EXPECT_EQ(startBlocker(one, true), QUIT_SKETCHUP_FIRST);
  EXPECT_EQ(startBlocker(one, false), std::nullopt);
}

}  // namespace
}  // namespace vexto::session
