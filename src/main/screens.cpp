#include "main/screens.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "session/texts.h"

namespace vexto::app {

namespace {

const Tone WEAK = Tone::Weak;
const ButtonStyle LINK{.link = true};
// Secondary texts: statuses and folders.
constexpr float SECONDARY = 12;
constexpr float LOGO = 40;

// A question in a dialog of its own: the safe answer is the default, has the focus, and Escape gives it.
struct Question {
  std::string_view title;
  std::string_view text;
  std::string_view leave;  // the answer that goes ahead
  std::string_view stay;   // the safe one
};
enum class Answer { None, Leave, Stay };
Answer ask(Ui& ui, const Question& question);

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
void showCancelButton(Ui& ui, InstallerApp& app);
void showFolderChoice(Ui& ui, InstallerApp& app);
std::string copyText(const InstallerApp& app);

}  // namespace

void showHeader(Ui& ui, InstallerApp& app) {
  ui.space(12);
  {
    RowScope row(ui);
    ui.logo(LOGO);
    ui.space(4);
    ColumnScope column(ui);
    ui.heading("Vexto 安装程序");
    RowScope status(ui);
    showVersionStatus(ui, app);
  }
  ui.space(8);
}

void showFooter(Ui& ui, InstallerApp& app) {
  const WindowState& state = app.state();
  // Behind a dialog nothing reacts.
  DisabledScope asking(ui, state.dialogOpen());
  ui.space(12);
  if (state.phase == INSTALLING) {
    showProgress(ui, app);
  } else if (state.phase == FINISHED) {
    RowScope row(ui);
    showFinishedRow(ui, app);
  } else {
    const bool enabled =
        state.latestPackage && !session::startBlocker(app.selectedTargets(), state.sketchUpRunning);
    RowScope row(ui);
    showStartRow(ui, app, enabled);
  }
  ui.space(12);
}

void showDialogs(Ui& ui, InstallerApp& app) {
  if (app.state().choosingFolder) showFolderChoice(ui, app);
  if (const auto& question = app.state().downgradeQuestion) {
    switch (ask(ui, {"确认降级", *question, "降级", "取消"})) {
      case Answer::Leave:
        app.confirmDowngrade();
        break;
      case Answer::Stay:
        app.cancelDowngrade();
        break;
      case Answer::None:
        break;
    }
  }
  if (!app.state().closeAsked) return;
  switch (ask(ui, {"确认退出", "正在安装，确定要退出吗？", "退出", "继续安装"})) {
    case Answer::Leave:
      app.confirmClose();
      break;
    case Answer::Stay:
      app.cancelClose();
      break;
    case Answer::None:
      break;
  }
}

void showCentralPanel(Ui& ui, InstallerApp& app) {
  // Ctrl+C copies what the screen reports: the result lines, or the error with what was done before it.
  if (ui.copyPressed()) {
    if (const std::string text = copyText(app); !text.empty()) ui.copyToClipboard(text);
  }
  // While a dialog is open nothing else takes the keyboard.
  DisabledScope asking(ui, app.state().dialogOpen());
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
  ui.label(app.services().statusLabel(row.target), {SECONDARY, WEAK});
  // Folders differ at their end: a path gives way in its middle.
  ui.label(dir, {SECONDARY, WEAK, Fit::Middle});
}

void showManualDirRow(Ui& ui, InstallerApp& app, const fs::path& dir, bool controlsEnabled) {
  RowScope layout(ui);
  const std::string text = platform::pathToText(dir);
  ui.label("· 手动指定：", {0, Tone::Normal, Fit::Fixed});
  ui.label(text, {SECONDARY, WEAK, Fit::Middle});
  // Read after an installation: what is there now.
  if (const ManualDirVersion* known = app.manualVersion(dir)) {
    detect::InstallTarget shown;
    shown.pluginsDir = dir;
    shown.installedVersion = known->version;
    // Not looked up as a SketchUp installation: its status speaks of Vexto alone, not of a missing program.
    shown.programPath = dir;
    ui.label(app.services().statusLabel(shown), {SECONDARY, WEAK, Fit::End});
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
  // The hint on the left says why the button at the right cannot be pressed.
  if (!state.latestPackage) {
    // After a failed query nothing comes by waiting.
    ui.label(state.versionError ? "请先重试获取版本信息" : "等待版本信息…", {0, WEAK, Fit::End});
  } else if (const auto blocker = session::startBlocker(app.selectedTargets(), state.sketchUpRunning)) {
    ui.label(*blocker, {0, WEAK, Fit::End});
  }
  ui.fill();
  if (ui.button("  开始安装  ", {.enabled = enabled, .primary = true})) app.startInstall();
  showCancelButton(ui, app);
}

void showCancelButton(Ui& ui, InstallerApp& app) {
  // As the window's close control: during an installation it asks first.
  if (ui.button("取消")) app.askToClose();
}

void showProgress(Ui& ui, InstallerApp& app) {
  const WindowState& state = app.state();
  RowScope row(ui);
  {
    ColumnScope column(ui);
    // One line whatever the step says: a long folder gives way in its middle, whole in the tooltip.
    const TextStyle line{0, Tone::Normal, Fit::Middle};
    if (state.progressFraction) {
      ui.label(state.progressText, line);
      ui.space(4);
      ui.progressBar(std::clamp(*state.progressFraction, 0.0f, 1.0f));
    } else {
      RowScope spinning(ui);
      ui.spinner();
      ui.label(state.progressText, line);
    }
  }
  ui.fill();
  showCancelButton(ui, app);
}

void showFinishedRow(Ui& ui, InstallerApp& app) {
  // The focus starts on 完成, so the Return that ends the run closes the window rather than open a folder.
  ui.fill();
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

// Each folder the installation went into, as a link that opens it.
void showFolderChoice(Ui& ui, InstallerApp& app) {
  DialogScope dialog(ui, "打开插件目录");
  std::optional<fs::path> chosen;
  bool first = true;
  for (const auto& target : app.selectedTargets()) {
    const std::string text = platform::pathToText(target.pluginsDir);
    if (ui.button(text, {.takesFocus = first, .link = true})) chosen = target.pluginsDir;
    first = false;
  }
  ui.space(20);
  bool cancel = false;
  {
    RowScope row(ui);
    ui.fill();
    cancel = ui.button("取消", {.cancel = true});
  }
  if (chosen) {
    app.openPluginsFolder(*chosen);
  } else if (cancel) {
    app.cancelFolderChoice();
  }
}

Answer ask(Ui& ui, const Question& question) {
  DialogScope dialog(ui, question.title);
  ui.label(question.text);
  ui.space(20);
  RowScope row(ui);
  ui.fill();
  Answer answer = Answer::None;
  if (ui.button(question.leave)) answer = Answer::Leave;
  // The safe answer has the focus, and Return and Escape give it.
  if (ui.button(question.stay, {.primary = true, .cancel = true, .takesFocus = true})) answer = Answer::Stay;
  return answer;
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
