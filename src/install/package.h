#pragma once
// Reading an RBZ package (a ZIP archive) and the rules it must pass before anything is installed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/entry_rules.h"
#include "install/zip_reader.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::install {

// An open package; the file is closed when this goes away.
using PackageArchive = ZipArchive;

struct PackageScan {
  std::uint64_t longestEntryPathChars = 0;  // in UTF-16 units, as Windows counts a path
  std::uint64_t totalBytes = 0;             // the entries' declared uncompressed sizes, added up
  // Top-level names besides Vexto and Vexto.rb (in any spelling), sorted: written into what is there, never
  // swapped whole, and named to the user.
  std::vector<std::string> extraNames;
};

Result<PackageArchive> openPackage(platform::FileSystem& files, const std::filesystem::path& packagePath);
// The validation pass, which decides from the archive alone that every entry can be written as named: every
// entry opens; its name has no NUL, has an enclosed path, and every component is a name Windows stores as
// written, that fits the file system (measured in unit) and that no other name can alias; no entry needs a
// folder where another is a file or spells a name otherwise than another; nothing uses the installation's
// own work names at the top; and the Vexto layout is present, Vexto a folder and Vexto.rb a file. An illegal
// name is named after "安装包内含非法路径："; an empty one as "（空名称）".
Result<PackageScan> scanPackage(PackageArchive& archive, NameUnit unit = platform::nameUnit());
// Reads every entry's data once, as installing reads it, writing nothing: a package whose data is damaged
// ("安装包内 {name} 的数据已损坏（校验和不符）" for a CRC-32 that does not match) is refused before anything
// is written, and `check` says what an installation would.
Status verifyPackageData(PackageArchive& archive);
// The entry name itself when, read as a Windows relative path, it stays inside the folder it is extracted to.
std::optional<std::string_view> enclosedEntryPath(std::string_view entryName);
// What a too-long path suggests: a detected Plugins folder lies under the user's profile, so a shorter user
// name helps; a folder picked by hand can simply be a shorter one.
// What a too-long path is put down to: a long user name (a detected folder under the user's profile), a
// user folder long for other reasons (a redirected AppData), or a folder the user gave.
enum class PathAdvice { ShorterUserName, LongUserFolder, ShorterFolder };
// Fails when the Plugins folder plus the longest entry path could pass the Windows path limit.
Status checkInstallPathLength(const std::filesystem::path& pluginsDir, const PackageScan& scan,
                              PathAdvice advice = PathAdvice::ShorterUserName);
// Fails when the package's files do not fit the free space of the volume that holds (or will hold) the
// Plugins folder. A volume that cannot say is not refused.
Status checkFreeSpace(platform::FileSystem& files, const std::filesystem::path& pluginsDir,
                      const PackageScan& scan);

}  // namespace vexto::install
