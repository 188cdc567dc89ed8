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
void showTargetRow(Ui& ui, InstallerApp& app, TargetRow& row, bool controlsEnabled);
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
  ui.space(10);
  switch (app.phase) {
    case InstallPhase::Installing:
      showProgress(ui, app);
      if (app.quitQuestion) showQuitQuestion(ui, app);
      break;
    case InstallPhase::Finished: {
      RowScope row(ui);
      showFinishedRow(ui, app);
      break;
    }
    case InstallPhase::QueryingVersion:
    case InstallPhase::Ready: {
      const bool enabled =
          app.latestPackage && !session::startBlocker(selectedTargets(app), app.sketchUpRunning);
      if (app.downgradeQuestion) {
        showDowngradeQuestion(ui, app);
        break;
      }
      RowScope row(ui);
      showStartRow(ui, app, enabled);
      break;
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
  DisabledScope asking(ui, app.quitQuestion || app.downgradeQuestion.has_value());
  if (app.phase == InstallPhase::Finished) {
    showFinishedScreen(ui, app);
  } else {
    showTargetSelection(ui, app);
  }
}

namespace {

void showVersionStatus(Ui& ui, InstallerApp& app) {
  if (!app.latestPackage) {
    if (!app.versionError) {
      ui.spinner();
      ui.label("正在查询最新版本…", {0, Tone::Normal, Fit::Fixed});
    } else {
      ui.label("无法获取版本信息", {0, Tone::Error, Fit::Fixed});
    }
    return;
  }
  // The version is what people look for; the notes give way to it.
  ui.label("当前版本 " + app.latestPackage->version, {0, Tone::Normal, Fit::Fixed});
  if (!app.latestPackage->notes.empty()) {
    ui.separator();
    ui.label(app.latestPackage->notes, {0, WEAK, Fit::End});
  }
}

void showTargetSelection(Ui& ui, InstallerApp& app) {
  const bool controlsEnabled = app.phase != InstallPhase::Installing;
  if (app.versionError) {
    ui.space(6);
    ui.label(*app.versionError, {0, Tone::Error});
    ui.space(8);
    if (ui.button("重试")) {
      app.versionError.reset();
      app.phase = InstallPhase::QueryingVersion;
      app.services.startVersionQuery(app.workerTx, app.installId);
    }
    ui.separator();
  }
  if (app.installError) {
    ui.space(6);
    ui.label("安装失败", {0, Tone::Error});
    ui.label(*app.installError);
    // The folders done before the failure stay installed: say so.
    if (!app.doneLines.empty()) {
      ui.space(4);
      ui.label("已完成：");
      for (const auto& line : app.doneLines) ui.label("· " + line);
    }
    ui.separator();
  }
  ui.space(6);
  ui.label("选择要安装到哪些 SketchUp", {0, Tone::Strong});
  ui.space(6);
  if (app.targets.empty() && app.manualDirs.empty()) {
    ui.label("没有检测到已安装的 SketchUp。");
    ui.label("如果 SketchUp 装在非默认位置，可以手动指定它的插件目录（Plugins）。");
  }
  for (auto& row : app.targets) {
    showTargetRow(ui, app, row, controlsEnabled);
    ui.space(4);
  }
  const std::vector<fs::path> manual = app.manualDirs;
  for (const auto& dir : manual) showManualDirRow(ui, app, dir, controlsEnabled);
  ui.space(8);
  pickManualDir(ui, app, controlsEnabled);
  if (app.sketchUpRunning) {
    ui.space(12);
    ui.label("检测到 SketchUp 正在运行。安装前请先完全退出 SketchUp，否则文件可能替换失败。",
             {0, Tone::Warning});
    if (ui.button("我已关闭，重新检测")) app.sketchUpRunning = app.services.isSketchUpRunning();
  }
}

void showTargetRow(Ui& ui, InstallerApp& app, TargetRow& row, bool controlsEnabled) {
  DisabledScope disabled(ui, !controlsEnabled);
  RowScope layout(ui);
  // The checkbox has no text; the Plugins folder tells rows apart.
  const std::string dir = platform::pathToText(row.target.pluginsDir);
  ui.checkbox("##target " + dir, row.selected);
  ui.describe("SketchUp " + std::to_string(row.target.year) + "：" + dir);
  ColumnScope column(ui);
  ui.label("SketchUp " + std::to_string(row.target.year), {0, Tone::Strong, Fit::Fixed});
  ui.label(app.services.statusLabel(row.target), {12, WEAK});
  // Folders differ at their end: a path gives way in its middle.
  ui.label(dir, {11, WEAK, Fit::Middle});
}

void showManualDirRow(Ui& ui, InstallerApp& app, const fs::path& dir, bool controlsEnabled) {
  RowScope layout(ui);
  const std::string text = platform::pathToText(dir);
  ui.label("· 手动指定：", {0, Tone::Normal, Fit::Fixed});
  ui.label(text, {11, WEAK, Fit::Middle});
  // Read after an installation: what is there now.
  if (const ManualDirVersion* known = manualVersion(app, dir)) {
    detect::InstallTarget shown;
    shown.pluginsDir = dir;
    shown.installedVersion = known->version;
    // Not looked up as a SketchUp installation: its status speaks of Vexto alone, not of a missing program.
    shown.programPath = dir;
    ui.label(app.services.statusLabel(shown), {12, WEAK, Fit::End});
  }
  if (controlsEnabled) {
    const bool remove = ui.button("移除", {.small = true, .enabled = true});
    ui.describe(text);
    if (remove) {
      std::erase_if(app.manualDirs, [&dir](const fs::path& p) { return session::samePath(p, dir); });
      std::erase_if(app.manualVersions,
                    [&dir](const ManualDirVersion& v) { return session::samePath(v.dir, dir); });
    }
  }
}

void pickManualDir(Ui& ui, InstallerApp& app, bool controlsEnabled) {
  DisabledScope disabled(ui, !controlsEnabled);
  if (!ui.button("手动指定插件目录…")) return;
  const auto folder = app.services.desktop->pickFolder("选择 SketchUp 的 Plugins 目录");
  if (!folder) return;
  fs::path dir = app.services.pluginsDirFromPickedFolder(*folder);
  const bool known = std::any_of(app.manualDirs.begin(), app.manualDirs.end(),
                                 [&dir](const fs::path& p) { return session::samePath(p, dir); });
  if (!known) app.manualDirs.push_back(std::move(dir));
}

void showStartRow(Ui& ui, InstallerApp& app, bool enabled) {
  if (ui.button("  开始安装  ", {.size = 15, .enabled = enabled, .primary = true})) startInstallation(app);
  if (!app.latestPackage) {
    // After a failed query nothing comes by waiting.
    ui.label(app.versionError ? "请先重试获取版本信息" : "等待版本信息…", {0, WEAK});
  } else if (const auto blocker = session::startBlocker(selectedTargets(app), app.sketchUpRunning)) {
    ui.label(*blocker, {0, WEAK});
  }
}

void showProgress(Ui& ui, InstallerApp& app) {
  ui.label(app.progressText);
  ui.space(4);
  if (app.progressFraction) {
    ui.progressBar(std::clamp(*app.progressFraction, 0.0f, 1.0f));
  } else {
    ui.spinner();
  }
}

void showFinishedRow(Ui& ui, InstallerApp& app) {
  // The focus starts on 完成, so the Return that ends the run closes the window rather than open a folder.
  if (ui.button("完成", {.primary = true, .cancel = true, .takesFocus = true})) ui.requestClose();
  if (ui.button("再装一次")) {
    app.phase = InstallPhase::Ready;
    app.resultLines.clear();
  }
}

void showFinishedScreen(Ui& ui, InstallerApp& app) {
  ui.space(6);
  ui.label("安装完成", {18, Tone::Strong});
  ui.space(6);
  for (const auto& line : app.resultLines) ui.label("· " + line);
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
  if (ui.button("退出")) ui.requestClose();
  // The safe answer has the focus, and Return and Escape give it.
  if (ui.button("继续安装", {.primary = true, .cancel = true, .takesFocus = true})) app.quitQuestion = false;
}

void showDowngradeQuestion(Ui& ui, InstallerApp& app) {
  ui.label(*app.downgradeQuestion, {0, Tone::Warning});
  ui.space(6);
  RowScope row(ui);
  if (ui.button("降级")) startInstallation(app, true);
  // The safe answer has the focus, and Return and Escape give it: nothing starts, and the folder can be
  // unticked.
  if (ui.button("取消", {.primary = true, .cancel = true, .takesFocus = true})) app.downgradeQuestion.reset();
}

std::string copyText(const InstallerApp& app) {
  std::string text;
  const auto add = [&text](std::string_view line) {
    text += line;
    text += '\n';
  };
  if (app.phase == InstallPhase::Finished) {
    add("安装完成");
    for (const auto& line : app.resultLines) add(line);
    return text;
  }
  if (app.versionError) add(*app.versionError);
  if (app.installError) {
    add("安装失败");
    add(*app.installError);
    if (!app.doneLines.empty()) {
      add("已完成：");
      for (const auto& line : app.doneLines) add(line);
    }
  }
  return text;
}

void showFinishedLinks(Ui& ui, InstallerApp& app) {
  if (ui.button("打开插件目录", LINK)) {
    const auto dirs = selectedTargetDirs(app);
    if (!dirs.empty()) app.services.desktop->openFolder(dirs.front());
  }
  if (ui.button("查看帮助文档", LINK)) app.services.desktop->openUrl(app.services.helpDocsUrl);
}

}  // namespace

}  // namespace vexto::app
