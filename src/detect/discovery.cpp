// Finding SketchUp installations: registry keys, the Program Files folder and the per-user Plugins folders.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "detect/detect.h"
#include "platform/text.h"

namespace vexto::detect {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryView;

namespace {

constexpr unsigned FIRST_YEAR = 2017;
constexpr unsigned LAST_YEAR = 2032;
constexpr std::string_view PROGRAM_FILE = "SketchUp.exe";
constexpr std::string_view DEFAULT_PROGRAM_FILES = "C:\\Program Files";

fs::path join(fs::path base, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) base = platform::joinPath(base, name);
  return base;
}

std::string yearName(unsigned year) {
  return "SketchUp " + std::to_string(year);
}

// A registry text names an installation folder when, cleaned up, it exists.
std::optional<fs::path> testCandidate(platform::FileSystem& files, platform::System& system,
                                      const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = text::trimWhiteSpace(*value);
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  fs::path path = system.windowsPath(text);
  if (!files.pathExists(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> firstExisting(platform::FileSystem& files, std::initializer_list<fs::path> paths) {
  for (const fs::path& path : paths)
    if (files.pathExists(path)) return path;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> findRegistryInstallDir(platform::FileSystem& files, platform::System& system,
                                               unsigned year) {
  const std::string key = "SOFTWARE\\SketchUp\\" + yearName(year);
  for (RegistryHive hive : {RegistryHive::LocalMachine, RegistryHive::CurrentUser}) {
    for (RegistryView view : {RegistryView::Native, RegistryView::Wow64_32}) {
      // On Windows each read is a request to the system: one question spares the eight below a missing key.
      if (!system.registryKeyMayExist(hive, view, key)) continue;
      for (std::string_view subKey : {"InstallLocation", "Install", "InstallDir", "InstallPath"}) {
        const std::string subKeyPath = key + "\\" + std::string(subKey);
        if (auto found = testCandidate(files, system, system.readRegistryString(hive, view, subKeyPath, "")))
          return found;
      }
      // "Install" is a sub-key only, never a value name.
      for (std::string_view value : {"InstallLocation", "InstallDir", "InstallPath", ""}) {
        if (auto found = testCandidate(files, system, system.readRegistryString(hive, view, key, value)))
          return found;
      }
    }
  }
  return std::nullopt;
}

std::vector<InstallTarget> detectInstallTargets(platform::FileSystem& files, platform::System& system) {
  std::vector<InstallTarget> targets;
  const std::optional<fs::path> roaming = system.roamingAppData();
  if (!roaming) return targets;
  const fs::path programFiles = system.windowsPath(
      system.environmentVariable("ProgramFiles").value_or(std::string(DEFAULT_PROGRAM_FILES)));

  for (unsigned year = FIRST_YEAR; year <= LAST_YEAR; ++year) {
    const std::string name = yearName(year);
    InstallTarget target;
    target.year = year;
    target.pluginsDir = join(*roaming, {"SketchUp", name, "SketchUp", "Plugins"});

    if (const std::optional<fs::path> dir = findRegistryInstallDir(files, system, year)) {
      target.programPath =
          firstExisting(files, {join(*dir, {PROGRAM_FILE}), join(*dir, {"SketchUp", PROGRAM_FILE})})
              .value_or(*dir);
    } else {
      // A folder without the program does not count here.
      target.programPath = firstExisting(files, {join(programFiles, {"SketchUp", name, PROGRAM_FILE}),
                                                 join(programFiles, {name, PROGRAM_FILE})});
    }
    if (!target.programPath && !files.pathExists(target.pluginsDir)) continue;
    target.installedVersion = readInstalledVersion(files, target.pluginsDir);
    target.changeUnfinished = isChangeUnfinished(files, target.pluginsDir);
    targets.push_back(std::move(target));
  }
  std::stable_sort(targets.begin(), targets.end(),
                   [](const InstallTarget& a, const InstallTarget& b) { return a.year > b.year; });
  return targets;
}

std::optional<std::string> appDataProblem(platform::System& system) {
  if (system.roamingAppData()) return std::nullopt;
  return std::string("无法确定当前用户的 AppData 文件夹：系统没有给出 RoamingAppData 文件夹的位置");
}

fs::path pluginsDirFromPickedFolder(platform::FileSystem& files, const fs::path& folder) {
  // The last component as the user sees it: a trailing separator does not hide it, a drive root has none.
  const fs::path trimmed = folder.has_filename() ? folder : folder.parent_path();
  // A name that is not valid Unicode comes back with U+FFFD in it, so it cannot match.
  if (trimmed.has_relative_path() && platform::pathToText(trimmed.filename()) == "Plugins") return folder;
  const fs::path nested = join(folder, {"SketchUp", "Plugins"});
  if (files.pathExists(nested)) return nested;
  const fs::path direct = join(folder, {"Plugins"});
  if (files.pathExists(direct)) return direct;
  return nested;
}

}  // namespace vexto::detect
