#pragma once
// Installing a package into one SketchUp Plugins folder, and taking Vexto out of one, so that SketchUp only
// ever finds the complete previous or the complete new Vexto there: the package is written into a staging
// folder beside it, then each name is swapped in by renames, with a journal that lets the next run finish
// or undo a swap that a crash interrupted.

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

// Opens and checks the package, creates the Plugins folder, writes every entry into a staging folder, then
// swaps each top-level name of the package (and always Vexto and Vexto.rb) into place. On failure the Plugins
// folder is left as it was (a Plugins folder that had to be created stays).
Result<InstallOutcome> installPackage(platform::Platform& platform, const std::filesystem::path& packagePath,
                                      const std::filesystem::path& pluginsDir,
                                      const std::optional<std::string>& previousVersion);
// Takes Vexto and Vexto.rb out of the Plugins folder together: both or neither, links as links. False when
// neither was there.
Result<bool> removePreviousVersion(platform::Platform& platform, const std::filesystem::path& pluginsDir);
// Brings a Plugins folder whose installation was cut off (a crash, a kill) back to the complete previous or
// the complete new version, and removes what that installation left behind. Every installation and removal
// does this first.
Status recoverInterruptedInstall(platform::Platform& platform, const std::filesystem::path& pluginsDir);
// Writes every entry below dir; returns the number of files written. Messages name each entry's path below
// shownAs (dir when empty), the folder the entries are meant for.
Result<std::uint64_t> extractPackage(platform::Platform& platform, PackageArchive& archive,
                                     const std::filesystem::path& dir,
                                     const std::filesystem::path& shownAs = {});

}  // namespace vexto::install
