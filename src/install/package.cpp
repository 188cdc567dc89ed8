/*
 * Opens an RBZ package and decides, without writing to the disk, whether it can be installed.
 * scanPackage judges the names and the layout and returns the totals that checkFreeSpace and
 * checkInstallPathLength compare with the target folder. verifyPackageData then decodes the
 * contents. It passes over entries without an enclosed path instead of refusing them, so it relies
 * on scanPackage having accepted the archive first. Both passes leave out archive litter by the
 * same test.
 */
#include "install/package.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "layout/plugin_layout.h"
#include "platform/names.h"
#include "platform/text.h"

namespace vexto::install {

namespace fs = std::filesystem;

// A file that cannot be opened gives the system's error, while one that opens but is no ZIP
// archive is reported as Damaged. The open file is moved into the archive.
Result<PackageArchive> openPackage(platform::FileSystem& files, const fs::path& packagePath) {
  std::error_code error;
  auto file = files.openFileForReading(packagePath, error);
  if (!file) return platform::osError("无法打开安装包：", error, packagePath);
  auto archive = ZipArchive::open(std::move(file));
  if (!archive) return Error{"安装包不是有效的 RBZ：" + archive.error(), ErrorKind::Damaged};
  return archive;
}

// Follows the components with a depth counter and refuses as soon as ".." would climb above the
// start: "a/../b" passes, "a/../../b" does not. The name comes back as it was, with its dots, and
// an empty name passes here.
std::optional<std::string_view> enclosedEntryPath(std::string_view entryName) {
  if (entryName.find('\0') != std::string_view::npos) return std::nullopt;
  // On Windows "C:x" is relative to the current folder of drive C, not to the folder it is joined
  // to, so a drive prefix is refused even without a separator.
  if (entryName.size() >= 2 && entryName[1] == ':' &&
      ((entryName[0] >= 'A' && entryName[0] <= 'Z') || (entryName[0] >= 'a' && entryName[0] <= 'z')))
    return std::nullopt;
  if (!entryName.empty() && names::isSeparator(entryName[0])) return std::nullopt;
  std::size_t depth = 0;
  for (const std::string_view component : names::splitComponents(entryName)) {
    if (component == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
  }
  return entryName;
}

namespace {

bool isDirectoryName(std::string_view name) {
  return !name.empty() && names::isSeparator(name.back());
}

Error illegalPath(std::string_view name) {
  // An empty name would leave the message ending in its colon.
  return Error{"安装包内含非法路径：" + (name.empty() ? std::string("（空名称）") : std::string(name)),
               ErrorKind::Unsafe};
}

}  // namespace

// Errors come in entry order, and the layout is judged after the loop, so an illegal or unreadable
// entry is reported before a missing layout.
Result<PackageScan> scanPackage(PackageArchive& archive, NameUnit unit) {
  const std::uint64_t count = archive.entryCount();
  // The clash rule looks at all names at once; the names stay with the archive, so it holds no copies.
  const std::optional<std::size_t> clash =
      firstClash(static_cast<std::size_t>(count), [&](std::size_t i) -> std::optional<EntryPath> {
        const std::optional<std::string_view> raw = archive.rawEntryName(i);
        if (!raw || raw->find('\0') != std::string_view::npos) return std::nullopt;
        const std::string_view name = archive.entryNameView(i);
        const auto enclosed = enclosedEntryPath(name);
        if (!enclosed || isArchiveLitter(*enclosed)) return std::nullopt;
        return EntryPath{*enclosed, isDirectoryName(name)};
      });
  bool layoutFound = false;
  bool layoutKindsKept = true;
  PackageScan scan;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Without the stored bytes a NUL in a name could not be seen, and libzip would write the name cut short.
    const std::optional<std::string_view> raw = archive.rawEntryName(i);
    if (!raw) return Error{"安装包损坏：invalid Zip archive: Inconsistent archive", ErrorKind::Damaged};
    const std::string_view name = archive.entryNameView(i);
    const auto enclosed = raw->find('\0') == std::string_view::npos ? enclosedEntryPath(name) : std::nullopt;
    // Litter is skipped before any other check, so an unreadable or oddly named litter entry does
    // not refuse the package.
    if (enclosed && isArchiveLitter(*enclosed)) continue;
    if (auto readable = archive.checkEntry(i); !readable) return Error{readable.error(), ErrorKind::Damaged};
    // A control byte in the stored name is refused even where code page 437 shows it as a symbol: any other
    // reader of the package takes it for the control character.
    if (!enclosed || !hasStorableComponents(*enclosed, unit) || names::hasControlCharacter(*raw) ||
        archive.nameMisdeclared(i))
      return illegalPath(name);
    const std::vector<std::string_view> components = resolvedComponents(*enclosed);
    const bool isDirectory = isDirectoryName(name);
    if ((!components.empty() && isWorkName(components.front())) || clash == i) return illegalPath(name);
    if (!layout::keepsLayoutKinds(components, isDirectory)) layoutKindsKept = false;
    if (layout::passesLayoutTest(*enclosed)) layoutFound = true;
    // Each top-level name is kept once: "lib/x" and "lib/y" give one "lib". The names are copied
    // into strings, so the scan does not depend on the archive staying open.
    if (!components.empty() && !layout::isVextoDir(components.front()) &&
        !layout::isEntryFile(components.front()) &&
        std::find(scan.extraNames.begin(), scan.extraNames.end(), components.front()) ==
            scan.extraNames.end())
      scan.extraNames.emplace_back(components.front());
    scan.longestEntryPathChars = std::max<std::uint64_t>(scan.longestEntryPathChars, utf16Length(*enclosed));
    const std::uint64_t size = isDirectory ? 0 : archive.entrySize(i);
    // The sum stops at the maximum instead of wrapping. Declared sizes can be huge, and a wrapped
    // total would look small enough to pass the free space check.
    scan.totalBytes = size > UINT64_MAX - scan.totalBytes ? UINT64_MAX : scan.totalBytes + size;
  }
  if (!layoutFound || !layoutKindsKept)
    return Error{"安装包内容不是 Vexto 插件（缺少 Vexto.rb / Vexto 目录）", ErrorKind::Damaged};
  std::sort(scan.extraNames.begin(), scan.extraNames.end());
  return scan;
}

Status verifyPackageData(PackageArchive& archive) {
  std::vector<char> buffer(64 * 1024);
  const std::uint64_t count = archive.entryCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view name = archive.entryNameView(i);
    const auto enclosed = enclosedEntryPath(name);
    // These are the entries without data to check: folders, litter, and names that scanPackage
    // refuses.
    if (isDirectoryName(name) || !enclosed || isArchiveLitter(*enclosed)) continue;
    auto entry = archive.openEntry(i);
    if (!entry) return Error{entry.error(), ErrorKind::Damaged};
    // The data is thrown away, but it must be read to its end, since a CRC-32 can be compared only
    // once all bytes are known.
    for (;;) {
      auto got = entry->read(buffer.data(), buffer.size());
      if (!got) {
        if (got.error() == CHECKSUM_MISMATCH)
          return Error{"安装包内 " + std::string(name) + " 的数据已损坏（校验和不符）", ErrorKind::Damaged};
        return Error{"安装包损坏：" + got.error(), ErrorKind::Damaged};
      }
      if (*got == 0) break;
    }
  }
  return {};
}

Status checkFreeSpace(platform::FileSystem& files, const fs::path& pluginsDir, const PackageScan& scan) {
  std::uint64_t free = 0;
  // This test must come before the comparison, because free holds no usable figure when the query
  // fails.
  if (files.freeSpace(pluginsDir, free)) return {};
  if (scan.totalBytes <= free) return {};
  return Error{"磁盘空间不足：安装需要 " + text::formatByteSize(scan.totalBytes) + "，" +
                   platform::pathToText(pluginsDir) + " 所在磁盘只剩 " + text::formatByteSize(free),
               ErrorKind::NoSpace, 0, pluginsDir};
}

Status checkInstallPathLength(const fs::path& pluginsDir, const PackageScan& scan, PathAdvice advice) {
  constexpr std::uint64_t LIMIT = 250;
  const std::string dir = platform::pathToText(pluginsDir);
  // UTF-16 units, as Windows counts: a character outside the BMP takes two.
  const std::uint64_t dirChars = utf16Length(dir);
  // The extra one is the separator between folder and entry. A folder of 200 units with a longest
  // entry of 49 gives 250 and passes; an entry of 50 gives 251 and is refused.
  const std::uint64_t total = dirChars + scan.longestEntryPathChars + 1;
  if (total <= LIMIT) return {};
  return Error{
      "插件目录路径太长，装进去会超出 Windows 260 字符限制。\n插件目录：" + dir + "（" +
      std::to_string(dirChars) + " 字符）\n包内最长相对路径 " + std::to_string(scan.longestEntryPathChars) +
      " 字符，合计 " + std::to_string(total) + " 字符，超过 " + std::to_string(LIMIT) + " 的安全上限。\n" +
      (advice == PathAdvice::ShorterFolder ? "请选择路径更短的文件夹。"
       : advice == PathAdvice::LongUserFolder ? "当前用户的文件夹路径太长，请手动指定路径更短的插件目录。"
                                              : "请把 Windows 用户名改短，或改用路径更短的插件目录。")};
}

}  // namespace vexto::install
