#pragma once
// Finding SketchUp: installations and their Plugins folders, the Vexto already there, a running SketchUp.
// Never fails: what cannot be read yields fewer targets, no version, or false.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "detect/install_target.h"
#include "platform/platform.h"

namespace vexto::detect {

// Every SketchUp 2017–2032 found, newest first.
std::vector<InstallTarget> detectInstallTargets(platform::FileSystem& files, platform::System& system);
// Why detection finds nothing whatever is installed: "无法确定当前用户的 AppData 文件夹：{reason}" when the
// system names no RoamingAppData folder, where every per-user Plugins folder lies; nothing otherwise.
std::optional<std::string> appDataProblem(platform::System& system);
std::optional<std::filesystem::path> findRegistryInstallDir(platform::FileSystem& files,
                                                            platform::System& system, unsigned year);
std::filesystem::path pluginsDirFromPickedFolder(platform::FileSystem& files,
                                                 const std::filesystem::path& folder);
std::optional<std::string> readInstalledVersion(platform::FileSystem& files,
                                                const std::filesystem::path& pluginsDir);
// Whether an installation or uninstallation there was left unfinished (its journal waits for the next run):
// what the folder holds then is neither version.
bool isChangeUnfinished(platform::FileSystem& files, const std::filesystem::path& pluginsDir);
std::string statusLabel(const std::optional<std::string>& installedVersion, bool programFound,
                        bool changeUnfinished = false);
bool isSketchUpRunning(platform::System& system);

}  // namespace vexto::detect
