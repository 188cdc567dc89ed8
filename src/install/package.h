#pragma once
// Reading an RBZ package (a ZIP archive) and the rules it must pass before anything is installed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/zip_reader.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::install {

// An open package; the file is closed when this goes away.
using PackageArchive = ZipArchive;

struct PackageScan {
  std::uint64_t longestEntryPathChars = 0;
};

Result<PackageArchive> openPackage(platform::Platform& platform, const std::filesystem::path& packagePath);
// The validation pass: every entry opens, has an enclosed path, and the Vexto layout is present.
Result<PackageScan> scanPackage(PackageArchive& archive);
// The entry name itself when, read as a Windows relative path, it stays inside the folder it is extracted to.
std::optional<std::string_view> enclosedEntryPath(std::string_view entryName);
// Fails when the Plugins folder plus the longest entry path could pass the Windows path limit.
Status checkInstallPathLength(const std::filesystem::path& pluginsDir, const PackageScan& scan);

}  // namespace vexto::install
