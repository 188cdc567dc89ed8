#pragma once
// Which Plugins folders one installation goes into, the same for the window and the console program.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "detect/install_target.h"
#include "platform/platform.h"

namespace vexto::session {

namespace fs = std::filesystem;

// Where a Plugins folder of an installation came from.
enum class TargetScope {
  Detected,    // a SketchUp found on this machine
  HandPicked,  // a folder the user picked (a too-long path then suggests a shorter folder)
  Named,       // a folder given exactly, as install-file's
};

// One Plugins folder an installation goes into.
struct Target {
  fs::path pluginsDir;
  TargetScope scope = TargetScope::Named;
  std::optional<std::string> previousVersion = std::nullopt;  // the Vexto found there, for the summary line
  friend bool operator==(const Target&, const Target&) = default;
};
using TargetList = std::vector<Target>;

// The ticked detected targets in their order, then the folders picked by hand in the order added. A folder
// is listed once (compared with samePath): the first occurrence keeps its place and the version found
// there; a folder picked by hand has the version given for it at the same position in pickedVersions (none
// when that list is shorter).
TargetList targetList(const std::vector<detect::InstallTarget>& ticked, const std::vector<fs::path>& picked,
                      const std::vector<std::optional<std::string>>& pickedVersions = {});

// The Plugins folders of a list, in its order.
std::vector<fs::path> targetDirs(const TargetList& targets);

// Where an uninstallation goes: the detected targets that hold Vexto, in their order, then the folders
// named by hand in the order given; each folder once (compared with samePath).
std::vector<fs::path> uninstallTargetList(platform::FileSystem& files,
                                          const std::vector<detect::InstallTarget>& detected,
                                          const std::vector<fs::path>& named);
// A Vexto folder or a Vexto.rb (of any kind) is there, links not followed.
bool holdsVexto(platform::FileSystem& files, const fs::path& pluginsDir);

// Equal component by component: repeated and trailing separators make no difference.
bool samePath(const fs::path& a, const fs::path& b);

}  // namespace vexto::session
