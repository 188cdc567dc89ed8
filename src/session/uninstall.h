#pragma once
// Taking Vexto out of Plugins folders, for the console program.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::session {

struct UninstallOutcome {
  std::filesystem::path pluginsDir;
  std::optional<std::string> removedVersion;  // the version found there before, when one was
  bool removed = false;                       // false: there was no Vexto
};

// Removes Vexto and Vexto.rb from one Plugins folder as one step (both or neither), after finishing any
// installation there that was cut off.
Result<UninstallOutcome> uninstallFrom(platform::FileSystem& files, platform::Threads& threads,
                                       const std::filesystem::path& pluginsDir);

}  // namespace vexto::session
