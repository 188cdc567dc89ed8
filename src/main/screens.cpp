#include "main/screens.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "session/texts.h"

namespace vexto::app {

namespace {

const Tone WEAK = Tone::Weak;
const ButtonStyle LINK{.link = true};

void showVersionStatus(Ui& ui, InstallerApp& app);
void showTargetSelection(Ui& ui, InstallerApp& app);
void showTargetRow(Ui& ui, InstallerApp& app, std::size_t index, bool controlsEnabled);
void showManualDirRow(Ui& ui, InstallerApp& app, const fs::path& dir, bool controlsEnabled);
void pickManualDir(Ui& ui, InstallerApp& app, bool controlsEnabled);
void showStartRow(Ui& ui, InstallerApp& app, bool enabled);
void showProgress(Ui& ui, InstallerApp& app);
void showFinishedRow(Ui& ui, InstallerApp& app);
void showFinishedScreen(Ui& ui, InstallerApp& app);
void showFinishedLinks(Ui& ui, InstallerApp& app);
void showQuitQuestion(Ui& ui, InstallerApp& app);
void showDowngradeQuestion(Ui& ui, InstallerApp& app);
std::string copyText(const InstallerApp& app);

}  // namespace

void showHeader(Ui& ui, InstallerApp& app) {
  ui.space(12);
  ui.heading("Vexto 安装程序");
  {
    RowScope row(ui);
    showVersionStatus(ui, app);
  }
  ui.space(8);
}

void showFooter(Ui& ui, InstallerApp& app) {
  const WindowState& state = app.state();
  ui.space(10);
  if (state.phase == INSTALLING) {
    showProgress(ui, app);
    if (state.closeAsked) showQuitQuestion(ui, app);
  } else if (state.phase == FINISHED) {
    RowScope row(ui);
    showFinishedRow(ui, app);
  } else {
    if (state.downgradeQuestion) {
      showDowngradeQuestion(ui, app);
    } else {
      const bool enabled =
          state.latestPackage && !session::startBlocker(app.selectedTargets(), state.sketchUpRunning);
      RowScope row(ui);
      showStartRow(ui, app, enabled);
    }
  }
  ui.space(10);
}

void showCentralPanel(Ui& ui, InstallerApp& app) {
  // Ctrl+C copies what the screen reports: the result lines, or the error with what was done before it.
  if (ui.copyPressed()) {
    if (const std::string text = copyText(app); !text.empty()) ui.copyToClipboard(text);
  }
  // While the question is asked nothing else takes the keyboard.
  DisabledScope asking(ui, app.state().closeAsked || app.state().downgradeQuestion.has_value());
  if (app.state().phase == FINISHED) {
    showFinishedScreen(ui, app);
  } else {
    showTargetSelection(ui, app);
  }
}

namespace {

void showVersionStatus(Ui& ui, InstallerApp& app) {
  const WindowState& state = app.state();
  if (!state.latestPackage) {
    if (!state.versionError) {
      ui.spinner();
      ui.label("正在查询最新版本…", {0, Tone::Normal, Fit::Fixed});
    } else {
      ui.label("无法获取版本信息", {0, Tone::Error, Fit::Fixed});
    }
    return;
  }
  // The version is what people look for; the notes give way to it.
  ui.label("当前版本 " + state.latestPackage->version, {0, Tone::Normal, Fit::Fixed});
  if (!state.latestPackage->notes.empty()) {
    ui.separator();
    ui.label(state.latestPackage->notes, {0, WEAK, Fit::End});
  }
}

void showTargetSelection(Ui& ui, InstallerApp& app) {
  const WindowState& state = app.state();
  const bool controlsEnabled = traits(state.phase).choicesOpen;
  if (state.versionError) {
    ui.space(6);
    ui.label(*state.versionError, {0, Tone::Error});
    ui.space(8);
    if (ui.button("重试")) app.retryVersionQuery();
    ui.separator();
  }
  if (state.installError) {
    ui.space(6);
    ui.label("安装失败", {0, Tone::Error});
    ui.label(*state.installError);
    // The folders done before the failure stay installed: say so.
    if (!state.doneLines.empty()) {
      ui.space(4);
      ui.label("已完成：");
      for (const auto& line : state.doneLines) ui.label("· " + line);
    }
    if (app.services().log.path() && ui.button("打开日志", LINK)) app.openLog();
    ui.separator();
  }
  ui.space(6);
  ui.label("选择要安装到哪些 SketchUp", {0, Tone::Strong});
  ui.space(6);
  if (state.targets.empty() && state.manualDirs.empty()) {
    ui.label("没有检测到已安装的 SketchUp。");
    ui.label("如果 SketchUp 装在非默认位置，可以手动指定它的插件目录（Plugins）。");
  }
  for (std::size_t i = 0; i < state.targets.size(); ++i) {
    showTargetRow(ui, app, i, controlsEnabled);
    ui.space(4);
  }
  // A copy: 移除 changes the list.
  const std::vector<fs::path> manual = state.manualDirs;
  for (const auto& dir : manual) showManualDirRow(ui, app, dir, controlsEnabled);
  ui.space(8);
  pickManualDir(ui, app, controlsEnabled);
  if (state.sketchUpRunning) {
    ui.space(12);
    ui.label("检测到 SketchUp 正在运行。安装前请先完全退出 SketchUp，否则文件可能替换失败。",
             {0, Tone::Warning});
    if (ui.button("我已关闭，重新检测")) app.recheckRunning();
  }
}

void showTargetRow(Ui& ui, InstallerApp& app, std::size_t index, bool controlsEnabled) {
  const TargetRow& row = app.state().targets[index];
  DisabledScope disabled(ui, !controlsEnabled);
  RowScope layout(ui);
  // The checkbox has no text; the Plugins folder tells rows apart.
  const std::string dir = platform::pathToText(row.target.pluginsDir);
  if (bool ticked = row.selected; ui.checkbox("##target " + dir, ticked)) app.setTicked(index, ticked);
  ui.describe("SketchUp " + std::to_string(row.target.year) + "：" + dir);
  ColumnScope column(ui);
  ui.label("SketchUp " + std::to_string(row.target.year), {0, Tone::Strong, Fit::Fixed});
  ui.label(app.services().statusLabel(row.target), {12, WEAK});
  // Folders differ at their end: a path gives way in its middle.
  ui.label(dir, {11, WEAK, Fit::Middle});
}

void showManualDirRow(Ui& ui, InstallerApp& app, const fs::path& dir, bool controlsEnabled) {
  RowScope layout(ui);
  const std::string text = platform::pathToText(dir);
  ui.label("· 手动指定：", {0, Tone::Normal, Fit::Fixed});
  ui.label(text, {11, WEAK, Fit::Middle});
  // Read after an installation: what is there now.
  if (const ManualDirVersion* known = app.manualVersion(dir)) {
    detect::InstallTarget shown;
    shown.pluginsDir = dir;
    shown.installedVersion = known->version;
    // Not looked up as a SketchUp installation: its status speaks of Vexto alone, not of a missing program.
    shown.programPath = dir;
    ui.label(app.services().statusLabel(shown), {12, WEAK, Fit::End});
  }
  if (controlsEnabled) {
    const bool remove = ui.button("移除", {.small = true, .enabled = true});
    ui.describe(text);
    if (remove) app.removeFolder(dir);
  }
}

void pickManualDir(Ui& ui, InstallerApp& app, bool controlsEnabled) {
  DisabledScope disabled(ui, !controlsEnabled);
  if (ui.button("手动指定插件目录…")) app.pickFolder();
}

void showStartRow(Ui& ui, InstallerApp& app, bool enabled) {
  const WindowState& state = app.state();
  if (ui.button("  开始安装  ", {.size = 15, .enabled = enabled, .primary = true})) app.startInstall();
  if (!state.latestPackage) {
    // After a failed query nothing comes by waiting.
    ui.label(state.versionError ? "请先重试获取版本信息" : "等待版本信息…", {0, WEAK});
  } else if (const auto blocker = session::startBlocker(app.selectedTargets(), state.sketchUpRunning)) {
    ui.label(*blocker, {0, WEAK});
  }
}

void showProgress(Ui& ui, InstallerApp& app) {
  const WindowState& state = app.state();
  ui.label(state.progressText);
  ui.space(4);
  if (state.progressFraction) {
    ui.progressBar(std::clamp(*state.progressFraction, 0.0f, 1.0f));
  } else {
    ui.spinner();
  }
}

void showFinishedRow(Ui& ui, InstallerApp& app) {
  // The focus starts on 完成, so the Return that ends the run closes the window rather than open a folder.
  if (ui.button("完成", {.primary = true, .cancel = true, .takesFocus = true})) app.askToClose();
  if (ui.button("再装一次")) app.reset();
}

void showFinishedScreen(Ui& ui, InstallerApp& app) {
  ui.space(6);
  ui.label("安装完成", {18, Tone::Strong});
  ui.space(6);
  for (const auto& line : app.state().resultLines) ui.label("· " + line);
  ui.space(12);
  ui.label("接下来：打开 SketchUp，在菜单栏或工具栏里就能看到 Vexto。");
  ui.label("首次使用需要登录 Vexto 账号。");
  ui.space(8);
  RowScope row(ui);
  showFinishedLinks(ui, app);
}

void showQuitQuestion(Ui& ui, InstallerApp& app) {
  ui.space(6);
  RowScope row(ui);
  ui.label("正在安装，确定要退出吗？", {0, Tone::Warning, Fit::Fixed});
  if (ui.button("退出")) app.confirmClose();
  // The safe answer has the focus, and Return and Escape give it.
  if (ui.button("继续安装", {.primary = true, .cancel = true, .takesFocus = true})) app.cancelClose();
}

void showDowngradeQuestion(Ui& ui, InstallerApp& app) {
  ui.label(*app.state().downgradeQuestion, {0, Tone::Warning});
  ui.space(6);
  RowScope row(ui);
  if (ui.button("降级")) app.confirmDowngrade();
  // The safe answer has the focus, and Return and Escape give it: nothing starts, and the folder can be
  // unticked.
  if (ui.button("取消", {.primary = true, .cancel = true, .takesFocus = true})) app.cancelDowngrade();
}

std::string copyText(const InstallerApp& app) {
  const WindowState& state = app.state();
  std::string text;
  const auto add = [&text](std::string_view line) {
    text += line;
    text += '\n';
  };
  if (state.phase == FINISHED) {
    add("安装完成");
    for (const auto& line : state.resultLines) add(line);
    return text;
  }
  if (state.versionError) add(*state.versionError);
  if (state.installError) {
    add("安装失败");
    add(*state.installError);
    if (!state.doneLines.empty()) {
      add("已完成：");
      for (const auto& line : state.doneLines) add(line);
    }
  }
  return text;
}

void showFinishedLinks(Ui& ui, InstallerApp& app) {
  if (ui.button("打开插件目录", LINK)) app.openPluginsFolder();
  if (ui.button("查看帮助文档", LINK)) app.openHelp();
  if (app.services().log.path() && ui.button("打开日志", LINK)) app.openLog();
}

}  // namespace

}  // namespace vexto::app
