#include "main/app.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "main/app_test_support.h"

namespace vexto::app {
namespace {

using namespace std::chrono;
using testing::Harness;
using testing::package;
using testing::target;

TEST(CreateApp, RunsItsStepsInOrderAndStartsQuerying) {
  Harness h;
  h.detected = {target(2024, "/p/2024", "1.0.0"), target(2022, "/p/2022")};
  h.runningAnswers = {true};
  h.threads.clock = system_clock::time_point{duration_cast<system_clock::duration>(microseconds(1))};
  InstallerApp& app = h.start();
  EXPECT_EQ(h.calls, (std::vector<std::string>{"font", "query", "detect", "running"}));
  ASSERT_EQ(h.versionQueryIds.size(), 1u);
  EXPECT_EQ(h.versionQueryIds[0], app.installId);
  EXPECT_EQ(app.installId, "ins-3e8");  // the platform's clock
  ASSERT_EQ(app.targets.size(), 2u);
  EXPECT_EQ(app.targets[0].target, h.detected[0]);
  EXPECT_EQ(app.targets[1].target, h.detected[1]);
  EXPECT_TRUE(app.targets[0].selected && app.targets[1].selected);
  EXPECT_TRUE(app.sketchUpRunning);
  EXPECT_EQ(app.phase, InstallPhase::QueryingVersion);
  EXPECT_TRUE(app.manualDirs.empty() && app.resultLines.empty() && app.progressText.empty());
  EXPECT_FALSE(app.latestPackage || app.versionError || app.installError || app.progressFraction);
}

TEST(FrameUpdate, AppliesEveryWaitingMessageInArrivalOrder) {
  struct Case {
    std::string name;
    std::vector<WorkerMessage> messages;
    InstallPhase phase;
    std::string progressText;
    std::optional<float> fraction;
    std::vector<std::string> lines;
    std::optional<std::string> installError;
  };
  const std::vector<Case> cases = {
      {"progress then success",
       {Progress{"正在下载…", 0.5f}, Progress{"正在安装到 X…", 0.9f},
        InstallResult{std::vector<std::string>{"全新安装 2.4.0"}}},
       InstallPhase::Finished,
       "正在安装到 X…",
       0.9f,
       {"全新安装 2.4.0"},
       std::nullopt},
      {"progress then failure",
       {Progress{"正在校验安装包完整性…", 0.85f}, InstallResult{Error{"安装包校验失败"}}},
       InstallPhase::Ready,
       "正在校验安装包完整性…",
       0.85f,
       {},
       "安装包校验失败"},
      {"progress without fraction",
       {Progress{"a…", 0.2f}, Progress{"b…", std::nullopt}},
       InstallPhase::Installing,
       "b…",
       std::nullopt,
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.detected = {target(2024, "/p/2024")};
    h.ready();
    h.ui.click("  开始安装  ");
    h.frame();
    ASSERT_EQ(h.app->phase, InstallPhase::Installing);
    for (const auto& m : c.messages) h.send(m);
    h.frame();
    EXPECT_EQ(h.app->phase, c.phase);
    EXPECT_EQ(h.app->progressText, c.progressText);
    EXPECT_EQ(h.app->progressFraction, c.fraction);
    EXPECT_EQ(h.app->resultLines, c.lines);
    EXPECT_EQ(h.app->installError, c.installError);
    EXPECT_EQ(h.app->latestPackage, package());
  }
}

TEST(FrameUpdate, VersionAnswersSetPackageOrErrorAndEndQuerying) {
  Harness h;
  h.start();
  h.send(VersionResult{Error{"无法连接版本服务：timeout"}});
  h.frame();  // sent before the first frame: applied in it
  EXPECT_EQ(h.app->phase, InstallPhase::Ready);
  EXPECT_EQ(h.app->versionError, "无法连接版本服务：timeout");
  EXPECT_FALSE(h.app->latestPackage);

  h.send(VersionResult{package("3.0.0")});
  h.send(VersionResult{package("3.0.1")});
  h.frame();
  EXPECT_EQ(h.app->latestPackage->version, "3.0.1");
}

TEST(FrameUpdate, AsksForTimedRedrawsOnlyWhileAWorkerRuns) {
  const std::pair<InstallPhase, bool> cases[] = {{InstallPhase::QueryingVersion, true},
                                                 {InstallPhase::Ready, false},
                                                 {InstallPhase::Installing, true},
                                                 {InstallPhase::Finished, false}};
  for (const auto& [phase, redraw] : cases) {
    Harness h;
    h.start().phase = phase;
    h.frame();
    EXPECT_EQ(h.ui.redrawAfter().has_value(), redraw) << static_cast<int>(phase);
    if (redraw) {
      EXPECT_EQ(*h.ui.redrawAfter(), milliseconds(100));
    }
  }
}

TEST(FrameUpdate, LaysOutHeaderThenFooterThenCentralPanel) {
  Harness h;
  h.start();
  h.frame();
  std::vector<Panel> order;
  for (const auto& w : h.ui.shown())
    if (order.empty() || order.back() != w.panel) order.push_back(w.panel);
  EXPECT_EQ(order, (std::vector<Panel>{Panel::Header, Panel::Footer, Panel::Central}));
}

TEST(SelectedTargetDirs, TickedTargetsInListOrderThenManualDirsInOrderAdded) {
  Harness h;
  h.detected = {target(2024, "/p/2024"), target(2023, "/p/2023"), target(2022, "/p/2022")};
  InstallerApp& app = h.start();
  app.manualDirs = {"/m/b", "/m/a"};
  app.targets[1].selected = false;
  EXPECT_EQ(selectedTargetDirs(app), (std::vector<fs::path>{"/p/2024", "/p/2022", "/m/b", "/m/a"}));
  for (auto& row : app.targets) row.selected = false;
  app.manualDirs.clear();
  EXPECT_TRUE(selectedTargetDirs(app).empty());
}

TEST(Channel, MessagesSentAfterTheAppIsGoneAreDropped) {
  Harness h;
  h.start();
  WorkerSender worker = h.app->workerTx;
  EXPECT_TRUE(worker.send(Progress{"x…", 0.1f}));
  h.app.reset();
  EXPECT_FALSE(worker.send(Progress{"y…", 0.2f}));
}

}  // namespace
}  // namespace vexto::app
