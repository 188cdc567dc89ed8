#pragma once
// Installing a package into one SketchUp Plugins folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "install/package.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::install {

struct InstallOutcome {
  std::filesystem::path pluginsDir;
  std::optional<std::string> previousVersion;  // as handed in
  std::uint64_t filesWritten = 0;
};

// Opens and checks the package, creates the Plugins folder, removes the previous Vexto, writes every entry.
Result<InstallOutcome> installPackage(platform::Platform& platform, const std::filesystem::path& packagePath,
                                      const std::filesystem::path& pluginsDir,
                                      const std::optional<std::string>& previousVersion);
Status removePreviousVersion(platform::Platform& platform, const std::filesystem::path& pluginsDir);
// Writes every entry below pluginsDir; returns the number of files written.
Result<std::uint64_t> extractPackage(platform::Platform& platform, PackageArchive& archive,
                                     const std::filesystem::path& pluginsDir);

}  // namespace vexto::install
