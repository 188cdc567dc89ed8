/*
 * Checks the window's logic without network, threads or a real window. A Harness supplies services
 * that record each call, and the tests drive the InstallerApp either through its operations or
 * through frames of the recording widget layer. Worker messages travel over the real channel, so a
 * sent message changes nothing until receiveMessages or a frame applies it. Tests that run through
 * a table build a new Harness per case where recorded calls or window state would otherwise carry
 * over.
 */
#include "main/app.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "main/app_test_support.h"

namespace vexto::app {
namespace {

using namespace std::chrono;
using testing::Harness;
using testing::package;
using testing::StateAccess;
using testing::target;

TEST(CreateApp, RunsItsStepsInOrderAndStartsQuerying) {
  Harness h;
  h.detected = {target(2024, "/p/2024", "1.0.0"), target(2022, "/p/2022")};
  h.runningAnswers = {true};
  // One microsecond is 1000 nanoseconds, 3e8 in hexadecimal, which gives the id expected below.
  // The cast lets the value fit whatever tick the system clock has.
  h.threads.clock = system_clock::time_point{duration_cast<system_clock::duration>(microseconds(1))};
  const WindowState& app = h.start().state();
  EXPECT_EQ(h.calls, (std::vector<std::string>{"font", "query", "detect", "running"}));
  ASSERT_EQ(h.versionQueryIds.size(), 1u);
  EXPECT_EQ(h.versionQueryIds[0], app.installId);
  EXPECT_EQ(app.installId, "ins-3e8");  // the platform's clock
  ASSERT_EQ(app.targets.size(), 2u);
  EXPECT_EQ(app.targets[0].target, h.detected[0]);
  EXPECT_EQ(app.targets[1].target, h.detected[1]);
  EXPECT_TRUE(app.targets[0].selected && app.targets[1].selected);
  EXPECT_TRUE(app.sketchUpRunning);
  EXPECT_EQ(app.phase, QUERYING);
  EXPECT_TRUE(app.manualDirs.empty() && app.resultLines.empty() && app.progressText.empty());
  EXPECT_FALSE(app.latestPackage || app.versionError || app.installError || app.progressFraction);
}

// The controller driven by its operations alone: from each phase, what each operation leads to, and
// what it started. An operation that has no place in a phase changes nothing.
TEST(Controller, TransitionsFromEveryPhase) {
  struct Case {
    const char* name;
    Phase from;
    std::function<void(Harness&)> operation;
    Phase to;
    // Starting the app already sends one query, so 1 means that the operation added none.
    std::size_t queries = 1;  // version queries started in all
    std::size_t installs = 0;
    bool closeAsked = false;
    bool closing = false;
  };
  // Builds an operation that delivers one message. The message is captured by copy, because the
  // table's operations run long after this call has returned.
  const auto answer = [](WorkerMessage m) {
    return [m](Harness& h) {
      h.send(m);
      h.app->receiveMessages();
    };
  };
  const auto failQuery = [](Harness& h) {
    h.send(VersionResult{Error{"版本服务返回错误：维护中"}});
    h.app->receiveMessages();
  };
  // Turns a member function without arguments into an operation on the harness's app.
  const auto op = [](void (InstallerApp::*f)()) { return [f](Harness& h) { (*h.app.*f)(); }; };
  const InstallResult succeeded{std::vector<std::string>{"全新安装 2.4.0"}};
  const InstallResult failed{Error{"下载失败：HTTP 500", ErrorKind::Network}};
  const Case cases[] = {
      {"querying: the answer makes it ready", QUERYING, answer(VersionResult{package()}), READY},
      {"querying: a failed answer too", QUERYING, failQuery, READY},
      {"querying: nothing to install yet", QUERYING, op(&InstallerApp::startInstall), QUERYING},
      {"querying: no second query", QUERYING, op(&InstallerApp::retryVersionQuery), QUERYING},
      {"querying: closes at once", QUERYING, op(&InstallerApp::askToClose), QUERYING, 1, 0, false, true},
      {"ready: retried after a failure", QUERYING,
       [&](Harness& h) {
         // The row begins at QUERYING because reaching READY goes through a successful answer,
         // which leaves no failure to retry. Here the query fails first, and the retry makes the
         // second query of the count.
         failQuery(h);
         h.app->retryVersionQuery();
       },
       QUERYING, 2},
      {"ready: no retry without a failure", READY, op(&InstallerApp::retryVersionQuery), READY},
      {"ready: starts installing", READY, op(&InstallerApp::startInstall), INSTALLING, 1, 1},
      {"ready: nothing to reset", READY, op(&InstallerApp::reset), READY},
      {"ready: closes at once", READY, op(&InstallerApp::askToClose), READY, 1, 0, false, true},
      {"installing: success", INSTALLING, answer(succeeded), FINISHED, 1, 1},
      {"installing: failure", INSTALLING, answer(failed), READY, 1, 1},
      {"installing: progress stays", INSTALLING, answer(Progress{"正在下载…", 0.5f}), INSTALLING, 1, 1},
      {"installing: no second start", INSTALLING, op(&InstallerApp::startInstall), INSTALLING, 1, 1},
      {"installing: closing asks", INSTALLING, op(&InstallerApp::askToClose), INSTALLING, 1, 1, true},
      {"installing: the question answered to go on", INSTALLING,
       [](Harness& h) {
         // Withdrawing the question leaves both flags false and the installation running.
         h.app->askToClose();
         h.app->cancelClose();
       },
       INSTALLING, 1, 1},
      {"installing: the question answered to quit", INSTALLING,
       [](Harness& h) {
         // Confirming sets closing but leaves the phase and closeAsked as they were, hence true
         // for both.
         h.app->askToClose();
         h.app->confirmClose();
       },
       INSTALLING, 1, 1, true, true},
      {"installing: the end takes the question away", INSTALLING,
       [&](Harness& h) {
         // The result arrives while the question is still open. It must clear closeAsked without
         // closing the window, since there is no longer a running installation to ask about.
         h.app->askToClose();
         answer(succeeded)(h);
       },
       FINISHED, 1, 1},
      {"finished: reset", FINISHED, op(&InstallerApp::reset), READY, 1, 1},
      {"finished: no start from the result", FINISHED, op(&InstallerApp::startInstall), FINISHED, 1, 1},
      {"finished: closes at once", FINISHED, op(&InstallerApp::askToClose), FINISHED, 1, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness per row, so the counts below include only what this row started.
    Harness h;
    // Reaching INSTALLING or FINISHED starts one installation itself. "No second start" therefore
    // expects 1, not 0.
    h.reach(c.from);
    c.operation(h);
    const WindowState& state = h.app->state();
    // Names are compared so that a failure prints readable text, and as std::string so that
    // contents are compared rather than pointers.
    EXPECT_EQ(traits(state.phase).name, std::string(traits(c.to).name));
    // Guards the comparison above: if the lookup returned another phase's row, the names could
    // match although the phase is wrong.
    EXPECT_EQ(traits(state.phase).phase, state.phase);  // every phase has its row
    EXPECT_EQ(h.versionQueryIds.size(), c.queries);
    EXPECT_EQ(h.installs.size(), c.installs);
    EXPECT_EQ(state.closeAsked, c.closeAsked);
    EXPECT_EQ(state.closing, c.closing);
  }
}

// The choices are the user's until an installation starts, and again after it ended.
TEST(Controller, ChoicesAreClosedWhileInstalling) {
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  h.desktop.pickedFolders = {fs::path("/m/Plugins"), fs::path("/n/Plugins")};
  InstallerApp& app = h.reach(INSTALLING);
  app.setTicked(0, false);
  app.addFolder("/m/x");
  app.pickFolder();
  EXPECT_TRUE(app.state().targets[0].selected);
  EXPECT_TRUE(app.state().manualDirs.empty());
  // The refusal has to come before the dialog: a picker whose answer is then dropped would mislead
  // the user.
  EXPECT_EQ(h.desktop.pickerCalls, 0);
  // A failure leads back to READY, where the same calls take effect.
  h.send(InstallResult{Error{"下载失败：HTTP 500", ErrorKind::Network}});
  app.receiveMessages();
  app.setTicked(0, false);
  app.pickFolder();
  // As plain paths the two differ, because the trailing slash adds an empty last element, so the
  // duplicate check has to see past it.
  app.addFolder("/m/Plugins/");  // the same folder: listed once
  EXPECT_FALSE(app.state().targets[0].selected);
  EXPECT_EQ(app.state().manualDirs, std::vector<fs::path>{"/m/Plugins"});
}

TEST(FrameUpdate, AppliesEveryWaitingMessageInArrivalOrder) {
  struct Case {
    std::string name;
    std::vector<WorkerMessage> messages;
    Phase phase;
    std::string progressText;
    std::optional<float> fraction;
    std::vector<std::string> lines;
    std::optional<std::string> installError;
  };
  const std::vector<Case> cases = {
      {"progress then success",
       {Progress{"正在下载…", 0.5f}, Progress{"正在安装到 X…", 0.9f},
        InstallResult{std::vector<std::string>{"全新安装 2.4.0"}}},
       FINISHED,
       "正在安装到 X…",
       0.9f,
       {"全新安装 2.4.0"},
       std::nullopt},
      {"progress then failure",
       {Progress{"正在校验安装包完整性…", 0.85f}, InstallResult{Error{"安装包校验失败"}}},
       READY,
       "正在校验安装包完整性…",
       0.85f,
       {},
       "安装包校验失败"},
      {"progress without fraction",
       {Progress{"a…", 0.2f}, Progress{"b…", std::nullopt}},
       INSTALLING,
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
    // Starts through the button instead of startInstall, so the path from click to operation is
    // covered too.
    h.ui.click("  开始安装  ");
    h.frame();
    ASSERT_EQ(h.app->state().phase, INSTALLING);
    // All messages wait in the channel before the single frame below, which has to apply them all.
    // In the third case the later message also clears the fraction 0.2 instead of keeping it.
    for (const auto& m : c.messages) h.send(m);
    h.frame();
    const WindowState& state = h.app->state();
    EXPECT_EQ(state.phase, c.phase);
    EXPECT_EQ(state.progressText, c.progressText);
    EXPECT_EQ(state.progressFraction, c.fraction);
    EXPECT_EQ(state.resultLines, c.lines);
    EXPECT_EQ(state.installError, c.installError);
    // The package survives success and failure alike, so another installation needs no new query.
    EXPECT_EQ(state.latestPackage, package());
  }
}

TEST(FrameUpdate, VersionAnswersSetPackageOrErrorAndEndQuerying) {
  Harness h;
  h.start();
  h.send(VersionResult{Error{"无法连接版本服务：timeout"}});
  h.frame();  // sent before the first frame: applied in it
  EXPECT_EQ(h.app->state().phase, READY);
  EXPECT_EQ(h.app->state().versionError, "无法连接版本服务：timeout");
  EXPECT_FALSE(h.app->state().latestPackage);

  // Both answers arrive when the phase is already READY. They still replace the package, and the
  // later one stands.
  h.send(VersionResult{package("3.0.0")});
  h.send(VersionResult{package("3.0.1")});
  h.frame();
  EXPECT_EQ(h.app->state().latestPackage->version, "3.0.1");
}

TEST(FrameUpdate, AsksForTimedRedrawsOnlyWhileAWorkerRuns) {
  const std::pair<Phase, bool> cases[] = {
      {QUERYING, true}, {READY, false}, {INSTALLING, true}, {FINISHED, false}};
  for (const auto& [phase, redraw] : cases) {
    // A new harness per phase also means a new widget layer, so no redraw request is left from the
    // case before.
    Harness h;
    h.reach(phase);
    h.frame();
    EXPECT_EQ(h.ui.redrawAfter().has_value(), redraw) << traits(phase).name;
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
  // Collapses neighbouring widgets of one panel into one entry. A panel that was returned to later
  // would appear twice and fail the comparison.
  for (const auto& w : h.ui.shown())
    if (order.empty() || order.back() != w.panel) order.push_back(w.panel);
  EXPECT_EQ(order, (std::vector<Panel>{Panel::Header, Panel::Footer, Panel::Central}));
}

TEST(SelectedTargetDirs, TickedTargetsInListOrderThenManualDirsInOrderAdded) {
  Harness h;
  h.detected = {target(2024, "/p/2024"), target(2023, "/p/2023"), target(2022, "/p/2022")};
  InstallerApp& app = h.start();
  app.addFolder("/m/b");
  app.addFolder("/m/a");
  app.setTicked(1, false);
  // Row 1 is left out and the rest keep their order. The hand-picked folders follow as added, b
  // before a, not sorted.
  EXPECT_EQ(session::targetDirs(app.selectedTargets()),
            (std::vector<fs::path>{"/p/2024", "/p/2022", "/m/b", "/m/a"}));
  for (std::size_t row = 0; row < 3; ++row) app.setTicked(row, false);
  app.removeFolder("/m/b");
  app.removeFolder("/m/a");
  EXPECT_TRUE(session::targetDirs(app.selectedTargets()).empty());
}

TEST(Channel, MessagesSentAfterTheAppIsGoneAreDropped) {
  Harness h;
  h.start();
  // A copy, as a worker holds one, so it outlives the app.
  WorkerSender worker = StateAccess::sender(*h.app);
  EXPECT_TRUE(worker.send(Progress{"x…", 0.1f}));
  // This resets the unique_ptr and so destroys the app together with its receiver; it is not
  // InstallerApp::reset. Sending afterwards reports false, which tells a worker that nobody
  // listens.
  h.app.reset();
  EXPECT_FALSE(worker.send(Progress{"y…", 0.2f}));
}

// The taskbar button follows the installation: its share, a moving bar for a step without one, the failure
// in the error colour until the next start, nothing otherwise.
TEST(TaskbarProgress, FollowsTheInstallationAndKeepsAFailureUntilTheNextStart) {
  using Kind = TaskbarProgress::Kind;
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  InstallerApp& app = h.start();
  EXPECT_EQ(taskbarProgress(app.state()), TaskbarProgress{});
  h.send(VersionResult{package()});
  app.receiveMessages();
  app.startInstall();
  // Before the first progress message a start counts as share 0, not as a step without a share, so
  // the bar is Normal rather than Indeterminate.
  EXPECT_EQ(taskbarProgress(app.state()), (TaskbarProgress{Kind::Normal, 0}));
  // The steps run in sequence on one app. The last shows that a share above 1 is cut to 1: 1.5
  // becomes 1.0.
  const struct {
    Progress message;
    TaskbarProgress shown;
  } steps[] = {{{"正在下载…", 0.42f}, {Kind::Normal, 0.42f}},
               {{"正在校验安装包完整性…", std::nullopt}, {Kind::Indeterminate, 0}},
               {{"x…", 1.5f}, {Kind::Normal, 1.0f}}};
  for (const auto& step : steps) {
    h.send(step.message);
    app.receiveMessages();
    EXPECT_EQ(taskbarProgress(app.state()), step.shown) << step.message.text;
  }
  // The failure carries no share of its own, so the error bar stays at the 0.6 reported last.
  h.send(Progress{"正在下载…", 0.6f});
  h.send(InstallResult{Error{"下载失败"}});
  app.receiveMessages();
  EXPECT_EQ(taskbarProgress(app.state()), (TaskbarProgress{Kind::Error, 0.6f}));
  // The failure put the phase back to READY, so a new start is accepted and takes the error colour
  // away.
  app.startInstall();
  EXPECT_EQ(taskbarProgress(app.state()).kind, Kind::Normal);
  h.send(InstallResult{std::vector<std::string>{"a"}});
  app.receiveMessages();
  EXPECT_EQ(taskbarProgress(app.state()), TaskbarProgress{});
}

TEST(InstallationEnd, SignalsOnceWhenALongInstallationEnds) {
  // Times are passed in, so the test covers a minute without waiting.
  const steady_clock::time_point t0{};
  const struct {
    seconds took;
    Phase end;
    bool signals;
  } cases[] = {{seconds(9), FINISHED, false}, {seconds(10), FINISHED, true}, {seconds(60), READY, true}};
  // The limit is inclusive: 9 seconds stay silent, 10 signal. The 60-second case ends in READY, as
  // a failed installation does, and signals as well.
  for (const auto& c : cases) {
    InstallationEnd end;
    EXPECT_FALSE(end.longOneEnded(READY, t0));
    EXPECT_FALSE(end.longOneEnded(INSTALLING, t0));
    // However long it has taken, a running installation gives no signal; only the frame that first
    // sees another phase does.
    EXPECT_FALSE(end.longOneEnded(INSTALLING, t0 + c.took));
    EXPECT_EQ(end.longOneEnded(c.end, t0 + c.took), c.signals) << c.took.count();
    // One second later the phase is unchanged, and the signal must not repeat.
    EXPECT_FALSE(end.longOneEnded(c.end, t0 + c.took + seconds(1)));
  }
}

}  // namespace
}  // namespace vexto::app
