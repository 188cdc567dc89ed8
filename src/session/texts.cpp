#include "session/texts.h"

#include "platform/platform.h"
#include "session/downgrade.h"

namespace vexto::session {

std::optional<std::string_view> startBlocker(const TargetList& targets, bool sketchUpRunning) {
  if (targets.empty()) return NO_TARGET_SELECTED;
  if (sketchUpRunning) return QUIT_SKETCHUP_FIRST;
  return std::nullopt;
}

std::string summaryLine(const install::InstallOutcome& outcome, const std::optional<std::string>& version) {
  const std::string to = version ? "到 " + *version : "";
  std::string action = outcome.previousVersion ? "由 " + *outcome.previousVersion + " 升级" + to
                                               : "全新安装" + (version ? " " + *version : "");
  // The same version again is no upgrade, nor is an older one (a downgrade the user allowed).
  if (outcome.previousVersion && version && *outcome.previousVersion == *version)
    action = "重新安装 Vexto " + *version;
  else if (outcome.previousVersion && version && isDowngrade(outcome.previousVersion, *version))
    action = "由 " + *outcome.previousVersion + " 降级" + to;
  return platform::pathToText(outcome.pluginsDir) + "：" + action + "，写入 " +
         std::to_string(outcome.filesWritten) + " 个文件" + alsoWrittenText(outcome.alsoWritten);
}

std::string alsoWrittenText(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : "、") + name;
  return "，另写入：" + joined;
}

std::string_view progressStep(std::string_view progressText) {
  constexpr std::string_view ELLIPSIS = "…";
  const std::size_t at = progressText.find(ELLIPSIS);
  return at == std::string_view::npos ? progressText : progressText.substr(0, at + ELLIPSIS.size());
}

std::string uninstallLine(const UninstallOutcome& outcome) {
  const std::string dir = platform::pathToText(outcome.pluginsDir);
  if (!outcome.removed) return dir + "：未安装 Vexto，无需卸载";
  return dir + "：已卸载 Vexto" + (outcome.removedVersion ? " " + *outcome.removedVersion : "");
}

}  // namespace vexto::session
