#pragma once
// Texts that the window and the console program both show.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/install.h"
#include "session/targets.h"
#include "session/uninstall.h"

namespace vexto::session {

inline constexpr std::string_view NO_TARGET_SELECTED = "请先选择至少一个安装目标";
inline constexpr std::string_view QUIT_SKETCHUP_FIRST = "请先退出 SketchUp";
inline constexpr std::string_view NO_VEXTO_INSTALLED = "未检测到已安装的 Vexto。";

// Why an installation cannot start with these targets, or nothing when it can.
std::optional<std::string_view> startBlocker(const TargetList& targets, bool sketchUpRunning);

// "{dir}：全新安装 {version}，写入 {n} 个文件" or "{dir}：由 {previous} 升级到 {version}，写入 {n} 个文件";
// "重新安装 Vexto {version}" when the folder held that very version; for a local package, whose version is
// not known, "全新安装" and "由 {previous} 升级". The package's names
// besides Vexto and Vexto.rb follow as "，另写入：{a}、{b}".
std::string summaryLine(const install::InstallOutcome& outcome, const std::optional<std::string>& version);
// "，另写入：{a}、{b}" for those names, nothing without any.
std::string alsoWrittenText(const std::vector<std::string>& names);

// The step a progress line belongs to: its text up to its first "…", so that a download's byte counts are
// one step and each folder another.
std::string_view progressStep(std::string_view progressText);

// "{dir}：已卸载 Vexto {version}" ("{dir}：已卸载 Vexto" without a known version), or
// "{dir}：未安装 Vexto，无需卸载".
std::string uninstallLine(const UninstallOutcome& outcome);

}  // namespace vexto::session
