/*
 * These tests run the installer's screens frame by frame against a recording widget layer and
 * check what was drawn, what changed in the state and what was asked of the services. A test first
 * fills the harness with its answers (detected folders, picker results, running checks), then
 * brings the app to a phase with start(), ready() or reach(). Clicks, keys and worker messages are
 * queued and take effect in the next frame(). Parts of a screen may be laid out before a click in
 * the same frame is handled, so a test often runs a second frame before it looks at the new
 * screen. The harness also records installations, opened folders and probes, so what happened can
 * be told apart from what was merely shown.
 */
#include "main/screens.h"

#include <gtest/gtest.h>

#include "main/app_test_support.h"
#include "test_support.h"

namespace vexto::app {
namespace {

using testing::Harness;
using testing::package;
using testing::target;

// The spaces on both sides belong to the caption: lookups and the footer comparisons use the whole
// text.
const char* const START = "  开始安装  ";
const char* const PICK = "手动指定插件目录…";
const char* const RECHECK = "我已关闭，重新检测";
const char* const NOTHING_1 = "没有检测到已安装的 SketchUp。";
const char* const NOTHING_2 = "如果 SketchUp 装在非默认位置，可以手动指定它的插件目录（Plugins）。";

// Finds spinners, progress bars and separators, which texts() does not list, by kind and panel. It
// tells that one is there, not how many.
bool hasKind(const RecordingUi& ui, WidgetKind kind, Panel panel) {
  for (const auto& w : ui.shown())
    if (w.kind == kind && w.panel == panel) return true;
  return false;
}

// Follows one query through waiting, failure and retry. start() sends no version answer, so the
// first frame shows the waiting state.
TEST(Header, FollowsTheVersionQuery) {
  Harness h;
  h.start();
  h.frame();
  EXPECT_TRUE(hasKind(h.ui, WidgetKind::Spinner, Panel::Header));
  EXPECT_EQ(h.ui.texts(Panel::Header), (std::vector<std::string>{"Vexto 安装程序", "正在查询最新版本…"}));
  EXPECT_EQ(h.ui.find("Vexto 安装程序")->kind, WidgetKind::Heading);

  // One failure shows in two places: the header gets a fixed short line, and the central panel
  // gets the service's own message.
  h.send(VersionResult{Error{"版本服务返回错误：维护中"}});
  h.frame();
  EXPECT_FALSE(hasKind(h.ui, WidgetKind::Spinner, Panel::Header));
  ASSERT_TRUE(h.ui.find("无法获取版本信息", Panel::Header));
  EXPECT_EQ(h.ui.find("无法获取版本信息")->style.tone, Tone::Error);
  ASSERT_TRUE(h.ui.find("版本服务返回错误：维护中", Panel::Central));
  EXPECT_EQ(h.ui.find("版本服务返回错误：维护中")->style.tone, Tone::Error);
  EXPECT_FALSE(h.ui.redrawAfter());  // no timed redraws until retried

  // The retry takes effect within this frame: the phase is QUERYING again and the old error is
  // gone from the state before anything new arrives.
  h.ui.click("重试");
  h.frame();
  EXPECT_EQ(h.app->state().phase, QUERYING);
  EXPECT_FALSE(h.app->state().versionError);
  // The retry sends the same install ID as the first query, so asking twice does not look like two
  // installations.
  EXPECT_EQ(h.versionQueryIds,
            (std::vector<std::string>{h.app->state().installId, h.app->state().installId}));
  // What was laid out before the click was handled still shows the old state, so the screen is
  // checked one frame later.
  h.frame();
  EXPECT_TRUE(hasKind(h.ui, WidgetKind::Spinner, Panel::Header));
  EXPECT_FALSE(h.ui.shows("版本服务返回错误：维护中"));
  EXPECT_FALSE(h.ui.shows("重试"));
  EXPECT_TRUE(h.ui.shows("等待版本信息…"));
}

// The separator belongs to the notes: without notes, neither of them may appear.
TEST(Header, ShowsVersionAndNotesOnlyWhenThereAreNotes) {
  struct Case {
    std::string version, notes;
    std::vector<std::string> texts;
    bool separator;
  };
  // An empty version still counts as an answer. The second row expects the caption with its
  // trailing space and nothing after it, not the waiting text.
  const Case cases[] = {
      {"2.4.0", "", {"Vexto 安装程序", "当前版本 2.4.0"}, false},
      {"", "", {"Vexto 安装程序", "当前版本 "}, false},
      {"2.4.0", "修复了路径问题", {"Vexto 安装程序", "当前版本 2.4.0", "修复了路径问题"}, true},
  };
  for (const auto& c : cases) {
    Harness h;
    // ready() has already drawn a frame when it returns, so the texts can be read at once.
    h.ready(package(c.version, c.notes));
    EXPECT_EQ(h.ui.texts(Panel::Header), c.texts);
    EXPECT_EQ(hasKind(h.ui, WidgetKind::Separator, Panel::Header), c.separator);
    if (!c.notes.empty()) {
      EXPECT_EQ(h.ui.find(c.notes)->style.tone, Tone::Weak);
    }
  }
}

// At most one hint shows, for the first condition that fails: version, then selection, then a
// running SketchUp.
TEST(StartRow, EnabledOnlyWithPackageTargetAndNoSketchUpAndHintsInOrder) {
  // The three flags are the inputs; enabled and hint are what the footer must show for them. A
  // null hint means that none of the three may appear.
  struct Case {
    bool package, ticked, running;
    bool enabled;
    const char* hint;
  };
  // The third row fails all three conditions and still expects only the version hint. The fourth
  // has a package but no tick and a running SketchUp, so the selection hint wins over the running
  // one.
  const Case cases[] = {
      {true, true, false, true, nullptr},
      {false, true, false, false, "等待版本信息…"},
      {false, false, true, false, "等待版本信息…"},
      {true, false, true, false, "请先选择至少一个安装目标"},
      {true, true, true, false, "请先退出 SketchUp"},
  };
  const char* const hints[] = {"等待版本信息…", "请先选择至少一个安装目标", "请先退出 SketchUp"};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.package << c.ticked << c.running);
    Harness h;
    h.detected = {target(2024, "/p/2024")};
    h.runningAnswers = {c.running};
    h.start();
    // Without this message the query stays unanswered, which is how a row gets no package.
    if (c.package) h.send(VersionResult{package()});
    h.app->setTicked(0, c.ticked);
    h.frame();
    const ShownWidget* start = h.ui.find(START, Panel::Footer);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->enabled, c.enabled);
    // The hint at the left, the buttons at the right end: 开始安装, then 取消 beside it.
    const std::vector<std::string> footer = h.ui.texts(Panel::Footer);
    ASSERT_GE(footer.size(), 2u);
    // Only the last two texts are compared, because a hint, when there is one, stands before them.
    EXPECT_EQ(std::vector<std::string>(footer.end() - 2, footer.end()),
              (std::vector<std::string>{START, "取消"}));
    // All three hints are looked up in each row, so a second hint shown beside the right one fails
    // too.
    for (const char* hint : hints) {
      const ShownWidget* shown = h.ui.find(hint, Panel::Footer);
      EXPECT_EQ(shown != nullptr, c.hint && std::string(c.hint) == hint) << hint;
      if (shown) {
        EXPECT_EQ(shown->style.tone, Tone::Weak);
      }
    }
    // The click is sent in disabled rows as well: a greyed button must start nothing, not just
    // look grey.
    h.ui.click(START);
    h.frame();
    EXPECT_EQ(h.installs.size(), c.enabled ? 1u : 0u);
  }
}

// Checks the whole request given to the worker: which folders, in which order, whether detected or
// picked by hand, and the version found in each.
TEST(StartInstallation, HandsTheChosenDirectoriesAndPreviousVersionsToTheWorker) {
  Harness h;
  h.detected = {target(2024, "/p/2024", "1.2.0"), target(2023, "/p/2023", "1.1.0"), target(2022, "/p/2022")};
  // The first folder already ends in Plugins and is kept as it is. The second does not, so it
  // reaches the request as /p/2024/Plugins.
  h.desktop.pickedFolders = {fs::path("/m/first/Plugins"), fs::path("/p/2024")};
  h.ready();
  h.ui.click("##target /p/2024");  // unticked, then added by hand: listed once, as a manual directory
  h.ui.click(PICK);
  h.frame();
  h.ui.click(PICK);
  h.frame();
  // What an earlier run left on screen, cleared as the next one starts.
  testing::StateAccess::state(*h.app).installError = "上次的错误";
  // Old lines are planted directly in the state, so the test shows that starting clears them and
  // not that they were never there.
  testing::StateAccess::state(*h.app).resultLines = {"old"};
  h.ui.click(START);
  h.frame();
  ASSERT_EQ(h.installs.size(), 1u);
  const InstallRequest& r = h.installs[0];
  using session::TargetScope;
  // Ticked detected folders come first, in detection order, then the hand-picked ones in the order
  // they were picked. The version is empty where none was found.
  EXPECT_EQ(r.targets, (session::TargetList{{"/p/2023", TargetScope::Detected, "1.1.0"},
                                            {"/p/2022", TargetScope::Detected, std::nullopt},
                                            {"/m/first/Plugins", TargetScope::HandPicked, std::nullopt},
                                            {"/p/2024/Plugins", TargetScope::HandPicked, std::nullopt}}));
  EXPECT_EQ(r.package, package());
  // The start itself sets the phase, the first progress text and a fraction of 0. The worker has
  // sent nothing yet.
  EXPECT_EQ(h.app->state().phase, INSTALLING);
  EXPECT_EQ(h.app->state().progressText, "准备下载…");
  EXPECT_EQ(h.app->state().progressFraction, 0.0f);
  EXPECT_FALSE(h.app->state().installError);
  EXPECT_TRUE(h.app->state().resultLines.empty());
  // The worker's clone of the sender reaches this app.
  r.sender.send(Progress{"正在下载…", 0.4f});
  h.frame();
  EXPECT_EQ(h.app->state().progressText, "正在下载…");
}

// A start that would put an older Vexto over a newer one asks first, naming each such SketchUp; nothing
// starts until the user says so, and only that answer lets the worker downgrade.
TEST(StartInstallation, AsksBeforeADowngrade) {
  Harness h;
  // Versions are compared number by number: 2.10.0 is newer than the package's 2.4.0, although as
  // plain text it would sort before it. The 1.0.0 folder is an upgrade, so the question leaves it
  // out.
  h.detected = {target(2024, "/p/2024", "2.10.0"), target(2023, "/p/2023", "1.0.0")};
  h.ready();
  const std::string question = "将把 SketchUp 2024 中的 Vexto 从 2.10.0 降级到 2.4.0，确定吗？";
  h.ui.click(START);
  h.frame();
  h.frame();
  // The click only raised the question; no request may exist until it is answered.
  EXPECT_TRUE(h.installs.empty());
  // A dialog of its own, the safe answer focused.
  ASSERT_TRUE(h.ui.find("确认降级"));
  EXPECT_EQ(h.ui.find("确认降级")->kind, WidgetKind::Dialog);
  EXPECT_EQ(h.ui.texts(Panel::Dialog), (std::vector<std::string>{question, "降级", "取消"}));
  EXPECT_EQ(h.ui.focused(), "取消");
  EXPECT_FALSE(h.ui.find("##target /p/2023")->enabled) << "the choices stay put while asking";
  // Escape counts as the safe answer. It drops the question and leaves the phase at READY, so the
  // same start can be tried again below.
  h.ui.press(Key::Escape);
  h.frame();
  h.frame();
  EXPECT_FALSE(h.ui.shows(question));
  EXPECT_TRUE(h.installs.empty());
  EXPECT_EQ(h.app->state().phase, READY);

  h.ui.click(START);
  h.frame();
  h.frame();
  h.ui.click("降级");
  h.frame();
  ASSERT_EQ(h.installs.size(), 1u);
  // The permission belongs to the whole request, which still holds both folders, the upgraded one
  // included.
  EXPECT_TRUE(h.installs[0].allowDowngrade);
  EXPECT_EQ(session::targetDirs(h.installs[0].targets), (std::vector<fs::path>{"/p/2024", "/p/2023"}));

  // Without that folder there is nothing to ask.
  Harness other;
  other.detected = {target(2024, "/p/2024", "2.10.0"), target(2023, "/p/2023", "1.0.0")};
  other.ready();
  // Unticking the newer folder leaves just the upgrade from 1.0.0, so the start goes through
  // without a question and without permission to downgrade.
  other.ui.click("##target /p/2024");
  other.frame();
  other.ui.click(START);
  other.frame();
  ASSERT_EQ(other.installs.size(), 1u);
  EXPECT_FALSE(other.installs[0].allowDowngrade);
}

// A folder both detected and picked by hand must not be written twice. The detected entry is the
// one kept, with its scope and its version.
TEST(StartInstallation, ManualDirEqualToATickedTargetIsInstalledOnce) {
  Harness h;
  h.detected = {target(2024, "/p/2024/Plugins", "1.0.0")};
  // The doubled slash makes the text differ from the detected path, so the two match only if paths
  // are normalized before they are compared.
  h.desktop.pickedFolders = {fs::path("/p/2024//Plugins")};
  h.ready();
  h.ui.click(PICK);
  h.frame();
  EXPECT_EQ(session::targetDirs(h.app->selectedTargets()), (std::vector<fs::path>{"/p/2024/Plugins"}));
  h.ui.click(START);
  h.frame();
  ASSERT_EQ(h.installs.size(), 1u);
  EXPECT_EQ(h.installs[0].targets,
            (session::TargetList{{"/p/2024/Plugins", session::TargetScope::Detected, "1.0.0"}}));
}

// The explanation depends on there being neither detected nor hand-picked folders, so a cancelled
// picker must leave it in place.
TEST(TargetSelection, EmptyMachineExplainsAndTheExplanationGoesOnceAFolderIsAdded) {
  Harness h;
  // An empty entry is a cancelled picker; the entries are used up in order, one for each time the
  // picker opens.
  h.desktop.pickedFolders = {std::nullopt, fs::path("/su/Plugins")};
  h.ready();
  EXPECT_TRUE(h.ui.shows(NOTHING_1) && h.ui.shows(NOTHING_2));
  h.ui.click(PICK);  // cancelled
  h.frame();
  EXPECT_TRUE(h.app->state().manualDirs.empty());
  EXPECT_TRUE(h.ui.shows(NOTHING_1));
  h.ui.click(PICK);
  h.frame();
  h.frame();
  EXPECT_FALSE(h.ui.shows(NOTHING_1) || h.ui.shows(NOTHING_2));
  EXPECT_TRUE(h.ui.shows("· 手动指定："));
  EXPECT_EQ(h.ui.find("/su/Plugins")->style.size, 12.0f);
  // One hand-picked folder is enough to start, even with no SketchUp detected.
  EXPECT_TRUE(h.ui.find(START)->enabled);
}

// A row shows the year, whether Vexto is installed there and the folder, each with its own tone
// and size.
TEST(TargetSelection, TargetRowsShowYearStatusAndFolderTicked) {
  Harness h;
  h.detected = {target(2024, "/p/2024", "1.2.0"), target(2021, "/p/2021")};
  h.ready();
  struct Expect {
    const char* text;
    Tone tone;
    float size;
  };
  // The status comes from the version found: 1.2.0 gives 已安装 1.2.0, and no version gives 未安装.
  const Expect expected[] = {{"SketchUp 2024", Tone::Strong, 0}, {"已安装 1.2.0", Tone::Weak, 12},
                             {"/p/2024", Tone::Weak, 12},        {"SketchUp 2021", Tone::Strong, 0},
                             {"未安装", Tone::Weak, 12},         {"/p/2021", Tone::Weak, 12}};
  for (const auto& e : expected) {
    const ShownWidget* w = h.ui.find(e.text, Panel::Central);
    ASSERT_TRUE(w) << e.text;
    EXPECT_EQ(w->style.tone, e.tone) << e.text;
    EXPECT_EQ(w->style.size, e.size) << e.text;
  }
  // Check boxes are found by an ID made of "##target " and the folder, which keeps two rows apart.
  EXPECT_TRUE(h.ui.find("##target /p/2024")->checked);
  EXPECT_TRUE(h.ui.find(START)->enabled);  // every target starts ticked
  h.ui.click("##target /p/2024");
  h.frame();
  EXPECT_FALSE(h.app->state().targets[0].selected);
  // The new tick already shows in the frame that handled the click.
  EXPECT_FALSE(h.ui.find("##target /p/2024")->checked);
}

// Duplicates are judged on the finished path, after Plugins has been added and doubled slashes
// removed.
TEST(TargetSelection, HandPickedFoldersAreKeptOnceAndRemovable) {
  Harness h;
  // The first three picks all become /su/a/Plugins and are kept once; the fourth is a new folder.
  // Four picks therefore leave two rows.
  h.desktop.pickedFolders = {fs::path("/su/a"), fs::path("/su/a"), fs::path("/su/a//Plugins"),
                             fs::path("/su/b/Plugins")};
  h.ready();
  for (int i = 0; i < 4; ++i) {
    h.ui.click(PICK);
    h.frame();
  }
  EXPECT_EQ(h.app->state().manualDirs, (std::vector<fs::path>{"/su/a/Plugins", "/su/b/Plugins"}));
  h.frame();
  const auto rows = h.ui.texts(Panel::Central);
  // The rows show paths as text, so the search uses the same conversion as the screen.
  const auto a = std::find(rows.begin(), rows.end(), platform::pathToText(h.app->state().manualDirs[0]));
  const auto b = std::find(rows.begin(), rows.end(), platform::pathToText(h.app->state().manualDirs[1]));
  // This must hold before the positions are compared: a missing row would give the end position,
  // and the order would then mean nothing.
  ASSERT_TRUE(a != rows.end() && b != rows.end());
  EXPECT_LT(a, b);
  h.ui.click("移除");  // the first row's button
  h.frame();
  EXPECT_EQ(h.app->state().manualDirs, (std::vector<fs::path>{"/su/b/Plugins"}));
}

// During an installation the selection is frozen, because the worker already has its list of
// folders. Looking again for a running SketchUp changes no choice and stays possible.
TEST(TargetSelection, WhileInstallingChoicesAreLockedButTheRunningCheckWorks) {
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  h.desktop.pickedFolders = {fs::path("/su/Plugins")};
  h.runningAnswers = {false};
  h.ready();
  h.ui.click(PICK);
  h.frame();
  h.ui.click(START);
  h.frame();
  // SketchUp started meanwhile and the user was warned by an earlier check: no operation leads there.
  testing::StateAccess::state(*h.app).sketchUpRunning = true;
  h.frame();
  EXPECT_FALSE(h.ui.find("##target /p/2024")->enabled);
  EXPECT_FALSE(h.ui.find(PICK)->enabled);
  EXPECT_FALSE(h.ui.shows("移除"));
  ASSERT_TRUE(h.ui.find(RECHECK));
  EXPECT_TRUE(h.ui.find(RECHECK)->enabled);
  // Three clicks go into one frame: the first two hit disabled widgets and must be lost, the third
  // must work.
  h.ui.click("##target /p/2024");
  h.ui.click(PICK);
  h.ui.click(RECHECK);
  h.frame();
  EXPECT_TRUE(h.app->state().targets[0].selected);
  // The one picker call is the pick made before the installation started.
  EXPECT_EQ(h.desktop.pickerCalls, 1);
  EXPECT_FALSE(h.app->state().sketchUpRunning);
  // The harness notes clicks that hit nothing usable. This proves that the two were refused, not
  // carried out without visible effect.
  EXPECT_EQ(h.ui.missedClicks(), (std::vector<std::string>{"##target /p/2024", PICK}));
}

// SketchUp started after the window opened is found when the user starts: nothing starts, the warning
// shows and the start button waits, as at the first check.
TEST(TargetSelection, StartingAsksAgainWhetherSketchUpRuns) {
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  // The first answer is for the check when the app starts, the second for the one made by the
  // start button.
  h.runningAnswers = {false, true};
  h.ready();
  h.ui.click(START);
  h.frame();
  h.frame();
  EXPECT_TRUE(h.installs.empty());
  EXPECT_TRUE(h.app->state().sketchUpRunning);
  EXPECT_TRUE(h.ui.shows("检测到 SketchUp 正在运行。安装前请先完全退出 SketchUp，否则文件可能替换失败。"));
  EXPECT_FALSE(h.ui.find(START)->enabled);
}

TEST(TargetSelection, RecheckClearsTheWarningOnlyOnceSketchUpHasExited) {
  const char* const warning = "检测到 SketchUp 正在运行。安装前请先完全退出 SketchUp，否则文件可能替换失败。";
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  // The answers go, in order, to the check at start, the first re-check and the second. The
  // warning must therefore survive the first click and go with the second.
  h.runningAnswers = {true, true, false};
  h.ready();
  EXPECT_EQ(h.ui.find(warning)->style.tone, Tone::Warning);
  EXPECT_TRUE(h.ui.shows("请先退出 SketchUp"));
  h.ui.click(RECHECK);
  h.frame();
  h.frame();
  EXPECT_TRUE(h.ui.shows(warning));
  h.ui.click(RECHECK);
  h.frame();
  h.frame();
  EXPECT_FALSE(h.ui.shows(warning) || h.ui.shows(RECHECK) || h.ui.shows("请先退出 SketchUp"));
  EXPECT_TRUE(h.ui.find(START)->enabled);
  EXPECT_EQ(h.runningChecks, 3u);  // once at start, once per click; never by the start button
}

// A failure returns to READY with ticks and hand-picked folders unchanged, so a second start needs
// no new choices.
TEST(TargetSelection, FailedInstallationIsShownAndEverythingStaysForAnotherTry) {
  Harness h;
  h.detected = {target(2024, "/p/2024"), target(2022, "/p/2022")};
  h.desktop.pickedFolders = {fs::path("/su/Plugins")};
  h.ready();
  h.ui.click("##target /p/2022");
  h.ui.click(PICK);
  h.frame();
  h.ui.click(START);
  h.frame();
  h.send(InstallResult{Error{"下载失败：HTTP 500"}});
  h.frame();
  EXPECT_EQ(h.app->state().phase, READY);
  ASSERT_TRUE(h.ui.find("安装失败"));
  EXPECT_EQ(h.ui.find("安装失败")->style.tone, Tone::Error);
  EXPECT_TRUE(h.ui.shows("下载失败：HTTP 500"));
  // 2022 was unticked before the start. The failure must not tick it again.
  EXPECT_FALSE(h.app->state().targets[1].selected);
  EXPECT_EQ(h.app->state().manualDirs.size(), 1u);
  EXPECT_TRUE(h.ui.find(START)->enabled);
  h.ui.click(START);
  h.frame();
  EXPECT_EQ(h.installs.size(), 2u);
  // The old error goes in the same frame that takes the new start.
  EXPECT_FALSE(h.ui.shows("安装失败"));
}

// Each phase has its own footer row, and what belongs to another phase must be absent.
TEST(Footer, ShowsTheRowOfThePhase) {
  struct Case {
    Phase phase;
    const char* shown;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {QUERYING, START, {"完成", "再装一次"}},
      {READY, START, {"完成", "再装一次"}},
      {INSTALLING, "正在下载…", {START, "完成"}},
      {FINISHED, "再装一次", {START}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.reach(c.phase);
    // The progress message is sent in every phase on purpose: outside INSTALLING it must not bring
    // up a bar.
    h.send(Progress{"正在下载…", 0.3f});
    h.frame();
    EXPECT_TRUE(h.ui.find(c.shown, Panel::Footer)) << c.shown;
    for (const char* a : c.absent) EXPECT_FALSE(h.ui.find(a, Panel::Footer)) << a;
    EXPECT_EQ(hasKind(h.ui, WidgetKind::ProgressBar, Panel::Footer), c.phase == INSTALLING);
  }
}

// A fraction outside 0 to 1 is pulled to the nearer end, so 1.7 draws as 1.0 and -0.3 as 0.0.
// Without a fraction a spinner replaces the bar.
TEST(Progress, BarClampedOrSpinnerWithoutFraction) {
  struct Case {
    std::optional<float> fraction;
    bool bar;
    float shown;
  };
  const Case cases[] = {
      {0.42f, true, 0.42f}, {1.7f, true, 1.0f}, {-0.3f, true, 0.0f}, {std::nullopt, false, 0}};
  for (const auto& c : cases) {
    Harness h;
    h.detected = {target(2024, "/p/2024")};
    h.ready();
    h.ui.click(START);
    h.frame();
    h.send(Progress{"正在下载…", c.fraction});
    h.frame();
    EXPECT_EQ(h.ui.texts(Panel::Footer), (std::vector<std::string>{"正在下载…", "取消"}));
    // One line, whatever the step says: the footer keeps its height.
    EXPECT_EQ(h.ui.find("正在下载…")->style.fit, Fit::Middle);
    EXPECT_EQ(hasKind(h.ui, WidgetKind::ProgressBar, Panel::Footer), c.bar);
    EXPECT_EQ(hasKind(h.ui, WidgetKind::Spinner, Panel::Footer), !c.bar);
    // If no bar was drawn, this loop compares nothing; whether there should be one was checked
    // just above.
    for (const auto& w : h.ui.shown()) {
      if (w.kind == WidgetKind::ProgressBar) {
        EXPECT_FLOAT_EQ(w.value, c.shown);
      }
    }
  }
}

// Brings the app to the result screen after an installation into three folders: two detected and
// one picked by hand.
struct Finished : ::testing::Test {
  Harness h;
  void SetUp() override {
    h.detected = {target(2024, "/p/2024", "1.0.0"), target(2022, "/p/2022")};
    h.desktop.pickedFolders = {fs::path("/su/Plugins")};
    h.ready();
    h.ui.click(PICK);
    h.frame();
    h.ui.click(START);
    h.frame();
    // Two lines for three folders: the screen lists the lines the worker sent and does not build
    // them from the selection.
    h.send(InstallResult{std::vector<std::string>{"由 1.0.0 升级到 2.4.0，写入 3 个文件", "全新安装 2.4.0"}});
    h.frame();
  }
};

TEST_F(Finished, ListsOneLinePerTargetWithNextSteps) {
  EXPECT_EQ(
      h.ui.texts(Panel::Central),
      (std::vector<std::string>{"安装完成", "· 由 1.0.0 升级到 2.4.0，写入 3 个文件", "· 全新安装 2.4.0",
                                "接下来：打开 SketchUp，在菜单栏或工具栏里就能看到 Vexto。",
                                "首次使用需要登录 Vexto 账号。", "打开插件目录", "查看帮助文档"}));
  EXPECT_EQ(h.ui.find("安装完成")->style.size, 18.0f);
  EXPECT_EQ(h.ui.find("安装完成")->style.tone, Tone::Strong);
  EXPECT_EQ(h.ui.texts(Panel::Footer), (std::vector<std::string>{"完成", "再装一次"}));
  // Nothing moves on this screen, so no timed redraw may be asked for.
  EXPECT_FALSE(h.ui.redrawAfter());
}

TEST_F(Finished, OpenFolderOffersEachFolderInstalledIntoAndTheHelpOpens) {
  // Three folders: a dialog offers each, in the order installed, the first with the focus.
  h.ui.click("打开插件目录");
  // Both links are pressed in one frame. The help page opens at once, while the folder link only
  // raises its dialog.
  h.ui.click("查看帮助文档");
  h.frame();
  EXPECT_TRUE(h.desktop.openedFolders.empty());
  EXPECT_EQ(h.desktop.openedUrls, (std::vector<std::string>{"https://docs.example.test/vexto"}));
  h.frame();  // the footer, laid out before the link was pressed, is disabled from the next frame on
  ASSERT_TRUE(h.ui.find("打开插件目录", Panel::Dialog));
  EXPECT_EQ(h.ui.find("打开插件目录", Panel::Dialog)->kind, WidgetKind::Dialog);
  EXPECT_EQ(h.ui.texts(Panel::Dialog),
            (std::vector<std::string>{"/p/2024", "/p/2022", "/su/Plugins", "取消"}));
  EXPECT_EQ(h.ui.focused(), "/p/2024");
  EXPECT_FALSE(h.ui.find("完成")->enabled);
  // Choosing a folder opens it and closes the dialog; the second frame shows the screen without
  // it.
  h.ui.click("/su/Plugins");
  h.frame();
  h.frame();
  EXPECT_EQ(h.desktop.openedFolders, (std::vector<std::string>{"/su/Plugins"}));
  EXPECT_FALSE(h.ui.find("打开插件目录", Panel::Dialog));
  // Escape closes the dialog and opens nothing.
  h.ui.click("打开插件目录");
  h.frame();
  // Without a dialog, Escape closes the window on this screen. With one open it must close the
  // dialog alone, which closeRequested() confirms below.
  h.ui.press(Key::Escape);
  h.frame();
  h.frame();
  EXPECT_FALSE(h.ui.find("打开插件目录", Panel::Dialog));
  EXPECT_EQ(h.desktop.openedFolders.size(), 1u);
  EXPECT_FALSE(h.ui.closeRequested());
  // One folder opens at once; none, nothing. The result screen offers no choices: they are changed behind it.
  WindowState& state = testing::StateAccess::state(*h.app);
  // Unticking both detected folders leaves /su/Plugins alone, so there is nothing to choose and no
  // dialog is needed.
  for (auto& row : state.targets) row.selected = false;
  h.ui.click("打开插件目录");
  h.frame();
  h.frame();
  EXPECT_EQ(h.desktop.openedFolders.back(), "/su/Plugins");
  EXPECT_FALSE(h.ui.find("打开插件目录", Panel::Dialog));
  state.manualDirs.clear();
  h.ui.click("打开插件目录");
  h.frame();
  // The count stays at two: with no folder left, the click opens nothing.
  EXPECT_EQ(h.desktop.openedFolders.size(), 2u);
}

TEST_F(Finished, DoneClosesAndAgainReturnsToTheSameChoices) {
  // The close request is only recorded here, so the same harness can go on to test the other
  // button.
  h.ui.click("完成");
  h.frame();
  EXPECT_TRUE(h.ui.closeRequested());

  // Going again returns to the old selection without a new version query or detection; the call
  // list at the end shows one of each.
  h.ui.click("再装一次");
  h.frame();
  EXPECT_EQ(h.app->state().phase, READY);
  EXPECT_TRUE(h.app->state().resultLines.empty());
  h.frame();
  EXPECT_TRUE(h.ui.find("##target /p/2024")->checked);
  EXPECT_TRUE(h.ui.shows("/su/Plugins"));
  EXPECT_TRUE(h.ui.find(START)->enabled);
  // The running check at start, and again when the installation started.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"font", "query", "detect", "running", "running", "install"}));
}

}  // namespace
}  // namespace vexto::app

namespace vexto::app {
namespace {

using testing::Harness;
using testing::package;
using testing::target;

// Unnamed namespaces at the same level of one source file are one namespace, so this needs a name
// other than START.
const char* const START_BUTTON = "  开始安装  ";

// The failure and the result offer the log, which holds the run's steps and its full error.
TEST(AfterFailure, FailureAndResultOpenTheLogThatHoldsThem) {
  // The directory and the fake disk are declared before the harness, so they are destroyed after
  // it and outlast the log built on them.
  vexto::testing::TempDir dir;
  vexto::testing::FakePlatform disk;
  const fs::path file = dir / "installer.log";
  Harness h;
  h.log = session::RunLog(disk, disk, file, "vexto-installer", false);
  h.detected = {target(2024, "/p/2024")};
  h.ready();
  h.ui.click(START_BUTTON);
  h.frame();
  h.send(Progress{"正在下载 Vexto 2.4.0…", 0.0f});
  h.send(Progress{"正在下载 Vexto 2.4.0… 1 KB / 2 KB", 0.4f});
  // The error has a line break. The log must write it as a backslash and an n, so that one failure
  // stays one line.
  h.send(InstallResult{Error{"安装包校验失败，已丢弃。\n服务器声明 sha256：00"}});
  h.frame();
  h.ui.click("打开日志");
  h.frame();
  // The log opens through the same desktop call as a folder, so its path turns up among the opened
  // folders.
  EXPECT_EQ(h.desktop.openedFolders, (std::vector<std::string>{platform::pathToText(file)}));
  // The second run goes to the same log, which must then hold the failure and the success.
  h.ui.click(START_BUTTON);
  h.frame();
  h.send(InstallResult{std::vector<std::string>{"/p/2024：全新安装 2.4.0，写入 3 个文件"}});
  h.frame();
  EXPECT_TRUE(h.ui.shows("打开日志"));

  // The expected lines begin with a space and end with a line break: whatever stands before the
  // program's name is left open, but the rest must match to the end of the line.
  const std::string logged = vexto::testing::readFile(file);
  for (const char* line :
       {" vexto-installer 开始安装 Vexto 2.4.0，1 个目录\n", " vexto-installer 正在下载 Vexto 2.4.0…\n",
        " vexto-installer 失败：安装包校验失败，已丢弃。\\n服务器声明 sha256：00\n",
        " vexto-installer /p/2024：全新安装 2.4.0，写入 3 个文件\n"})
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
  EXPECT_EQ(logged.find("1 KB / 2 KB"), std::string::npos) << "one line a step, not a piece";
}

// A run can fail after finishing some folders. Their lines travel with the error and are listed
// under it.
TEST(AfterFailure, TheFoldersDoneBeforeItStayOnScreenUntilTheNextStart) {
  Harness h;
  h.detected = {target(2024, "/p/2024"), target(2023, "/p/2023"), target(2022, "/p/2022", "1.0.0")};
  h.ready();
  h.ui.click(START_BUTTON);
  h.frame();
  h.send(InstallResult{Error{"无法写入 /p/2022/Vexto.rb：磁盘已满", ErrorKind::NoSpace},
                       {"/p/2024：全新安装 2.4.0，写入 3 个文件", "/p/2023：全新安装 2.4.0，写入 3 个文件"}});
  h.frame();
  const std::vector<std::string> texts = h.ui.texts(Panel::Central);
  const std::vector<std::string> expected = {"安装失败", "无法写入 /p/2022/Vexto.rb：磁盘已满", "已完成：",
                                             "· /p/2024：全新安装 2.4.0，写入 3 个文件",
                                             "· /p/2023：全新安装 2.4.0，写入 3 个文件"};
  // Guards the range below, which would run past the end if fewer texts were shown.
  ASSERT_GE(texts.size(), expected.size());
  // Only the beginning is compared, since the selection rows follow in the same panel.
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + expected.size()), expected);

  // The copied text has the same lines as the screen but without the bullets, each ended by a line
  // break.
  h.ui.pressCopy();
  h.frame();
  EXPECT_EQ(
      h.ui.clipboard(),
      "安装失败\n无法写入 /p/2022/Vexto.rb：磁盘已满\n已完成：\n/p/2024：全新安装 2.4.0，写入 3 个文件\n"
      "/p/2023：全新安装 2.4.0，写入 3 个文件\n");

  h.ui.click(START_BUTTON);
  h.frame();
  h.frame();
  EXPECT_FALSE(h.ui.shows("已完成："));
  EXPECT_TRUE(h.app->state().doneLines.empty());
}

// After a run, good or bad, the versions shown and sent on must come from the folders as they are
// now, not from what was detected at the start.
TEST(AfterInstallation, EveryFolderIsReadAgainAndTheNextInstallationStartsFromWhatIsThere) {
  for (const bool succeeded : {true, false}) {
    SCOPED_TRACE(succeeded ? "success" : "failure");
    Harness h;
    h.detected = {target(2024, "/p/2024"), target(2023, "/p/2023", "1.0.0"),
                  target(2022, "/p/2022", "1.5.0")};
    h.desktop.pickedFolders = {fs::path("/su/Plugins")};
    h.ready();
    h.ui.click(PICK);
    h.frame();
    h.ui.click(START_BUTTON);
    h.frame();
    // What the first installation left: the newest two and the hand-picked folder upgraded; 2022 gone.
    h.onDisk = {{"/p/2024", "2.4.0"}, {"/p/2023", "2.4.0"}, {"/su/Plugins", "2.4.0"}};
    if (succeeded) {
      h.send(InstallResult{std::vector<std::string>{"x"}});
    } else {
      h.send(InstallResult{Error{"失败"}, {"x"}});
    }
    h.frame();
    // The folders are read again as soon as the result arrives, detected ones first, then the
    // hand-picked one.
    EXPECT_EQ(h.probed, (std::vector<std::string>{"/p/2024", "/p/2023", "/p/2022", "/su/Plugins"}));
    // Success shows the result screen, which has no selection rows; a failure is already back at
    // the selection.
    if (succeeded) {
      h.ui.click("再装一次");
      h.frame();
    }
    h.frame();
    const auto central = h.ui.texts(Panel::Central);
    // 2024, 2023 and the hand-picked folder now hold 2.4.0. 2022 had 1.5.0 before and is gone from
    // the disk, so it must read 未安装.
    EXPECT_EQ(std::count(central.begin(), central.end(), "已安装 2.4.0"), 3)
        << ::testing::PrintToString(central);
    EXPECT_EQ(std::count(central.begin(), central.end(), "未安装"), 1);
    // The installed version equals the package's 2.4.0. That is no downgrade, so this click starts
    // at once, without a question.
    h.ui.click(START_BUTTON);
    h.frame();
    ASSERT_EQ(h.installs.size(), 2u);
    using session::TargetScope;
    EXPECT_EQ(h.installs[1].targets,
              (session::TargetList{{"/p/2024", TargetScope::Detected, "2.4.0"},
                                   {"/p/2023", TargetScope::Detected, "2.4.0"},
                                   {"/p/2022", TargetScope::Detected, std::nullopt},
                                   {"/su/Plugins", TargetScope::HandPicked, "2.4.0"}}));
  }
}

// An unanswered and a failed query both leave no package, but after a failure waiting would not
// help, so the hint asks for a retry.
TEST(Footer, AfterAFailedQuerySaysToRetry) {
  Harness h;
  h.start();
  h.send(VersionResult{Error{"版本服务返回错误：维护中"}});
  h.frame();
  EXPECT_TRUE(h.ui.shows("请先重试获取版本信息"));
  EXPECT_FALSE(h.ui.shows("等待版本信息…"));
  // With a failed query on screen, copying takes its message.
  h.ui.pressCopy();
  h.frame();
  EXPECT_EQ(h.ui.clipboard(), "版本服务返回错误：维护中\n");
}

TEST(Look, ThePrimaryButtonsAreMarkedAndOnlyThey) {
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  h.desktop.pickedFolders = {fs::path("/su/Plugins")};
  h.ready();
  h.ui.click(PICK);
  h.frame();
  h.frame();
  // Reads the widgets of the latest frame on each call, so the same check serves the selection and
  // the result screen.
  const auto primary = [&h] {
    std::vector<std::string> texts;
    for (const auto& w : h.ui.shown())
      if (w.kind == WidgetKind::Button && w.primary) texts.push_back(w.text);
    return texts;
  };
  EXPECT_EQ(primary(), (std::vector<std::string>{START_BUTTON}));
  h.ui.click(START_BUTTON);
  h.frame();
  h.send(InstallResult{std::vector<std::string>{"a"}});
  h.frame();
  EXPECT_EQ(primary(), (std::vector<std::string>{"完成"}));
  // 完成 is both the primary and the cancel button, so Return and Escape both close the result
  // screen.
  EXPECT_TRUE(h.ui.find("完成")->cancel);
  h.ui.pressCopy();
  h.frame();
  EXPECT_EQ(h.ui.clipboard(), "安装完成\na\n");
}

// When a row is too narrow, captions keep their full text, notes lose their end, and paths shorten
// in the middle so that both ends stay readable.
TEST(GiveWay, CaptionsAndTheVersionAreFixedNotesGiveWayEndFirstAndPathsInTheMiddle) {
  Harness h;
  h.detected = {target(2024, "C:/Users/测试/AppData/Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins")};
  h.desktop.pickedFolders = {fs::path("/su/Plugins")};
  h.ready(package("2.4.0", "很长的更新说明"));
  h.ui.click(PICK);
  h.frame();
  h.frame();
  struct Expect {
    const char* text;
    Fit fit;
  };
  const Expect expected[] = {
      {"当前版本 2.4.0", Fit::Fixed},
      {"很长的更新说明", Fit::End},
      {"SketchUp 2024", Fit::Fixed},
      {"C:/Users/测试/AppData/Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins", Fit::Middle},
      {"· 手动指定：", Fit::Fixed},
      {"/su/Plugins", Fit::Middle}};
  for (const auto& e : expected) {
    const ShownWidget* w = h.ui.find(e.text);
    ASSERT_TRUE(w) << e.text;
    EXPECT_EQ(w->style.fit, e.fit) << e.text;
  }
  // The check box and the remove button tell which folder they are for.
  EXPECT_EQ(
      h.ui.find("##target C:/Users/测试/AppData/Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins")->tooltip,
      "SketchUp 2024：C:/Users/测试/AppData/Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins");
  EXPECT_EQ(h.ui.find("移除")->tooltip, "/su/Plugins");
}

// Each key on each kind of focused control, on the selection and the result screen.
TEST(Keys, ReturnPressesTheDefaultButtonSpaceTogglesAndEscapeStaysPut) {
  enum class Screen { Selection, Result };
  // One row is a screen, a starting focus and the keys pressed one after another; the remaining
  // fields are the totals expected at the end.
  struct Case {
    const char* name;
    Screen screen;
    const char* focus;  // nullptr: where the focus starts
    std::vector<Key> keys;
    // Rows on the result screen expect 1, because getting there already took one installation.
    std::size_t installs;
    bool ticked;  // SketchUp 2024's tick afterwards
    int pickers;
    std::vector<std::string> opened;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"Return on the first check box starts",
       Screen::Selection,
       nullptr,
       {Key::Return},
       1,
       true,
       0,
       {},
       false},
      {"Space on a check box toggles it", Screen::Selection, nullptr, {Key::Space}, 0, false, 0, {}, false},
      {"Escape moves and presses nothing", Screen::Selection, nullptr, {Key::Escape}, 0, true, 0, {}, false},
      {"Escape then Return starts",
       Screen::Selection,
       nullptr,
       {Key::Escape, Key::Return},
       1,
       true,
       0,
       {},
       false},
      {"Return on another button presses it", Screen::Selection, PICK, {Key::Return}, 0, true, 1, {}, false},
      {"Space on a button presses it", Screen::Selection, PICK, {Key::Space}, 0, true, 1, {}, false},
      {"Return on the start button starts",
       Screen::Selection,
       START_BUTTON,
       {Key::Return},
       1,
       true,
       0,
       {},
       false},
      {"Return on the result screen closes", Screen::Result, nullptr, {Key::Return}, 1, true, 0, {}, true},
      {"Return on a link offers the folders, Return opens the first",
       Screen::Result,
       "打开插件目录",
       {Key::Return, Key::Return},
       1,
       true,
       0,
       {"/p/2024"},
       false},
      {"Escape on the result screen closes", Screen::Result, nullptr, {Key::Escape}, 1, true, 0, {}, true},
      {"Escape on a link closes and opens nothing",
       Screen::Result,
       "打开插件目录",
       {Key::Escape},
       1,
       true,
       0,
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Two folders are needed for the link row: the first Return raises the dialog with the focus
    // on /p/2024, and the second opens it. A single folder would open without a dialog.
    h.detected = {target(2024, "/p/2024"), target(2023, "/p/2023")};
    h.desktop.pickedFolders = {std::nullopt};  // the picker is cancelled
    h.ready();
    EXPECT_EQ(h.ui.focused(), "##target /p/2024");
    if (c.screen == Screen::Result) {
      h.ui.click(START_BUTTON);
      h.frame();
      h.send(InstallResult{std::vector<std::string>{"a"}});
      h.frame();
      EXPECT_EQ(h.ui.focused(), "完成");
    }
    if (c.focus) h.ui.focusOn(c.focus);
    // Remembered before the first key, so that Escape can be shown to leave the focus where it
    // was.
    const auto focused = h.ui.focused();
    for (const Key key : c.keys) {
      h.ui.press(key);
      h.frame();
      if (key == Key::Escape) {
        EXPECT_EQ(h.ui.focused(), focused) << "Escape moved the focus";
      }
    }
    EXPECT_EQ(h.installs.size(), c.installs);
    EXPECT_EQ(h.app->state().targets[0].selected, c.ticked);
    EXPECT_EQ(h.desktop.pickerCalls, c.pickers);
    EXPECT_EQ(h.desktop.openedFolders, c.opened);
    EXPECT_EQ(h.ui.closeRequested(), c.closed);
  }
}

// Without a version the start button is disabled. Return must then do nothing at all, and above
// all not toggle the focused check box instead.
TEST(Keys, ReturnPressesNothingWhileTheStartButtonIsDisabled) {
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  h.start();
  h.frame();
  h.ui.press(Key::Return);
  h.frame();
  EXPECT_TRUE(h.installs.empty());
  EXPECT_TRUE(h.app->state().targets[0].selected);
}

// Closing needs a question only in INSTALLING. The close control and 取消 must lead to the same
// result.
TEST(CloseQuestion, AskedOnlyDuringAnInstallationAndAnsweredByKeyboard) {
  // Outside an installation the window closes at once, by its close control or by 取消.
  for (const Phase phase : {QUERYING, READY, FINISHED}) {
    for (const bool byCancel : {false, true}) {
      if (byCancel && phase == FINISHED) continue;  // 完成 closes there
      Harness h;
      h.reach(phase);
      h.frame();
      if (byCancel) {
        h.ui.click("取消");
      } else {
        h.ui.askToClose();
      }
      h.frame();
      EXPECT_TRUE(h.ui.closeRequested()) << traits(phase).name;
      EXPECT_FALSE(h.ui.shows("正在安装，确定要退出吗？"));
    }
  }

  // The name appears in failure messages, and closed tells whether the key lets the window go.
  struct Answer {
    const char* name;
    const char* focus;  // nullptr: where the question puts it
    Key key;
    bool closed;
  };
  // Return and Space press whichever answer has the focus, while Escape means staying even with
  // the focus on 退出.
  const Answer answers[] = {
      {"Return keeps installing", nullptr, Key::Return, false},
      {"Escape keeps installing", nullptr, Key::Escape, false},
      {"Space keeps installing", nullptr, Key::Space, false},
      {"Return on 退出 quits", "退出", Key::Return, true},
      {"Space on 退出 quits", "退出", Key::Space, true},
      {"Escape on 退出 keeps installing", "退出", Key::Escape, false},
  };
  for (const auto& a : answers) {
    for (const bool byCancel : {false, true}) {
      SCOPED_TRACE(::testing::Message() << a.name << (byCancel ? ", asked by 取消" : ""));
      Harness h;
      h.detected = {target(2024, "/p/2024")};
      h.runningAnswers = {false};
      h.ready();
      h.ui.click(START_BUTTON);
      h.frame();
      // Its re-check button would take the focus, if anything else could; no operation leads there.
      testing::StateAccess::state(*h.app).sketchUpRunning = true;
      if (byCancel) {
        h.ui.click("取消");
      } else {
        h.ui.askToClose();
      }
      h.frame();
      // The request to close is held back until the question is answered.
      EXPECT_FALSE(h.ui.closeRequested());
      ASSERT_TRUE(h.ui.find("确认退出"));
      h.frame();  // 取消 is pressed in the footer, which is laid out before the question comes
      // A dialog of its own, titled, with the question and the two answers; nothing behind it reacts.
      const ShownWidget* dialog = h.ui.find("确认退出");
      ASSERT_TRUE(dialog);
      EXPECT_EQ(dialog->kind, WidgetKind::Dialog);
      EXPECT_EQ(h.ui.texts(Panel::Dialog),
                (std::vector<std::string>{"正在安装，确定要退出吗？", "退出", "继续安装"}));
      // The focus starts on the answer that keeps the installation, so a stray Return or Space
      // does not end it.
      EXPECT_EQ(h.ui.focused(), "继续安装");
      EXPECT_FALSE(h.ui.find("我已关闭，重新检测")->enabled);
      EXPECT_FALSE(h.ui.find("取消", Panel::Footer)->enabled);
      if (a.focus) h.ui.focusOn(a.focus);
      h.ui.press(a.key);
      h.frame();
      EXPECT_EQ(h.ui.closeRequested(), a.closed);
      if (!a.closed) {
        // Once the question is declined, the next frame draws the screen without it and the
        // controls behind it work again.
        h.frame();
        EXPECT_FALSE(h.ui.shows("正在安装，确定要退出吗？"));
        EXPECT_EQ(h.app->state().phase, INSTALLING);
        EXPECT_TRUE(h.ui.find("我已关闭，重新检测")->enabled);
      }
    }
  }
}

// The question is about a running installation, so the result takes it away unanswered and clears
// its flag in the state.
TEST(CloseQuestion, GoesAwayWhenTheInstallationEnds) {
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  h.ready();
  h.ui.click(START_BUTTON);
  h.frame();
  h.ui.askToClose();
  h.frame();
  ASSERT_TRUE(h.ui.shows("正在安装，确定要退出吗？"));
  h.send(InstallResult{std::vector<std::string>{"a"}});
  h.frame();
  EXPECT_FALSE(h.ui.shows("正在安装，确定要退出吗？"));
  EXPECT_FALSE(h.app->state().closeAsked);
}

// finish() removes the run's download without waiting for a result; before any start there is
// nothing to remove.
TEST(Exit, RemovesTheRunsDownloadWhateverItsState) {
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  h.ready();
  h.app->finish();
  EXPECT_TRUE(h.discarded.empty());  // nothing was downloaded
  h.ui.click(START_BUTTON);
  h.frame();
  h.app->finish();
  // The worker has reported nothing, yet the file is known: its name carries the version of the
  // package being installed.
  EXPECT_EQ(h.discarded, (std::vector<std::string>{"/temp/vexto-installer/vexto-2.4.0.rbz"}));
}

// The worker may still be downloading at exit: its download is stopped before the file is removed, so it
// cannot make the file again afterwards. Each run has its own stop.
TEST(Exit, StopsTheRunsDownloadBeforeRemovingIt) {
  Harness h;
  h.detected = {target(2024, "/p/2024")};
  h.ready();
  for (int run = 0; run < 2; ++run) {  // the first fails, and the installation is started again
    h.ui.click(START_BUTTON);
    h.frame();
    if (run == 0) h.send(InstallResult{Error{"下载中断：连接被重置", ErrorKind::Network}});
    h.frame();
  }
  ASSERT_EQ(h.installs.size(), 2u);
  // Holding both stops keeps the first one alive after its run, so the two can be compared.
  const std::shared_ptr<api::DownloadStop> first = h.installs[0].downloadStop;
  const std::shared_ptr<api::DownloadStop> last = h.installs[1].downloadStop;
  ASSERT_TRUE(first && last);
  // If the runs shared a stop, stopping one would also stop the other.
  EXPECT_NE(first, last);
  EXPECT_EQ(testing::StateAccess::downloadStop(*h.app), last);
  EXPECT_FALSE(last->stopped());
  std::vector<bool> stoppedAtRemoval;
  // Replaces the removal with one that notes whether the stop was already set at that moment,
  // which is the order this test is about.
  testing::StateAccess::services(*h.app).discardDownload = [&](const fs::path&) {
    stoppedAtRemoval.push_back(last->stopped());
  };
  h.app->finish();
  // A single true proves two things: the file was removed once, and the stop came first.
  EXPECT_EQ(stoppedAtRemoval, std::vector<bool>{true});
  bool madeAfterwards = false;
  // After the stop, work passed to unlessStopped is not run and the call returns false, so a late
  // step cannot create the file again.
  EXPECT_FALSE(last->unlessStopped([&] { madeAfterwards = true; }));
  EXPECT_FALSE(madeAfterwards);
}

}  // namespace
}  // namespace vexto::app
