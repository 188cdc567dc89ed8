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

struct TargetList {
  std::vector<fs::path> dirs;
  std::vector<std::optional<std::string>> previousVersions;  // by position in dirs
  std::vector<bool> handPicked = {};                         // by position in dirs
};

// The ticked detected targets in their order, then the folders picked by hand in the order added. A folder
// is listed once (compared with samePath): the first occurrence keeps its place and the version found
// there; a folder picked by hand has the version given for it at the same position in pickedVersions (none
// when that list is shorter).
TargetList targetList(const std::vector<detect::InstallTarget>& ticked, const std::vector<fs::path>& picked,
                      const std::vector<std::optional<std::string>>& pickedVersions = {});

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
