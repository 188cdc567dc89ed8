#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vexto::detect {

// One detected SketchUp version.
struct InstallTarget {
  std::uint32_t year = 0;
  std::filesystem::path pluginsDir;                  // per-user Plugins folder; need not exist yet
  std::optional<std::filesystem::path> programPath;  // SketchUp.exe, or the registry's folder without one
  std::optional<std::string> installedVersion;       // Vexto already there
  bool changeUnfinished = false;                     // a change of Vexto there waits for the next run

  friend bool operator==(const InstallTarget&, const InstallTarget&) = default;
};

}  // namespace vexto::detect
