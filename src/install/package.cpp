#include "install/package.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace vexto::install {

namespace fs = std::filesystem;

Result<PackageArchive> openPackage(platform::Platform& platform, const fs::path& packagePath) {
  std::error_code error;
  auto file = platform.openFileForReading(packagePath, error);
  if (!file) return Error{"无法打开安装包：" + platform::errorText(error)};
  auto archive = ZipArchive::open(std::move(file));
  if (!archive) return Error{"安装包不是有效的 RBZ：" + archive.error()};
  return archive;
}

std::optional<std::string_view> enclosedEntryPath(std::string_view entryName) {
  if (entryName.find('\0') != std::string_view::npos) return std::nullopt;
  const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  if (entryName.size() >= 2 && entryName[1] == ':' &&
      ((entryName[0] >= 'A' && entryName[0] <= 'Z') || (entryName[0] >= 'a' && entryName[0] <= 'z')))
    return std::nullopt;
  if (!entryName.empty() && isSeparator(entryName[0])) return std::nullopt;
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= entryName.size()) {
    std::size_t end = start;
    while (end < entryName.size() && !isSeparator(entryName[end])) ++end;
    const std::string_view component = entryName.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return entryName;
}

namespace {

bool passesLayout(std::string_view path) {
  return path.starts_with("Vexto.rb") || path.starts_with("Vexto/") || path.starts_with("Vexto\\");
}

}  // namespace

Result<PackageScan> scanPackage(PackageArchive& archive, NameUnit unit) {
  bool layoutFound = false;
  PackageScan scan;
  EntryTree tree;
  const std::uint64_t count = archive.entryCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto readable = archive.checkEntry(i); !readable) return Error{"安装包损坏：" + readable.error()};
    // Without the stored bytes a NUL in a name could not be seen, and libzip would write the name cut short.
    const std::optional<std::string> raw = archive.rawEntryName(i);
    if (!raw) return Error{"安装包损坏：invalid Zip archive: Inconsistent archive"};
    const std::string name = archive.entryName(i);
    const auto enclosed = raw->find('\0') == std::string::npos ? enclosedEntryPath(name) : std::nullopt;
    if (!enclosed || !hasStorableComponents(*enclosed, unit)) return Error{"安装包内含非法路径：" + name};
    const std::vector<std::string_view> components = resolvedComponents(*enclosed);
    const bool isDirectory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if ((!components.empty() && isWorkName(components.front())) || !tree.add(*enclosed, isDirectory))
      return Error{"安装包内含非法路径：" + name};
    if (passesLayout(*enclosed)) layoutFound = true;
    scan.longestEntryPathChars = std::max<std::uint64_t>(scan.longestEntryPathChars, utf16Length(*enclosed));
    const std::uint64_t size = isDirectory ? 0 : archive.entrySize(i);
    scan.totalBytes = size > UINT64_MAX - scan.totalBytes ? UINT64_MAX : scan.totalBytes + size;
  }
  if (!layoutFound) return Error{"安装包内容不是 Vexto 插件（缺少 Vexto.rb / Vexto 目录）"};
  return scan;
}

Status checkFreeSpace(platform::Platform& platform, const fs::path& pluginsDir, const PackageScan& scan) {
  std::uint64_t free = 0;
  if (platform.freeSpace(pluginsDir, free)) return {};
  if (scan.totalBytes <= free) return {};
  return Error{"磁盘空间不足：安装需要 " + text::formatByteSize(scan.totalBytes) + "，" +
               platform::pathToText(pluginsDir) + " 所在磁盘只剩 " + text::formatByteSize(free)};
}

Status checkInstallPathLength(const fs::path& pluginsDir, const PackageScan& scan, PathAdvice advice) {
  constexpr std::uint64_t LIMIT = 250;
  const std::string dir = platform::pathToText(pluginsDir);
  // UTF-16 units, as Windows counts: a character outside the BMP takes two.
  const std::uint64_t dirChars = utf16Length(dir);
  const std::uint64_t total = dirChars + scan.longestEntryPathChars + 1;
  if (total <= LIMIT) return {};
  return Error{"插件目录路径太长，装进去会超出 Windows 260 字符限制。\n插件目录：" + dir + "（" +
               std::to_string(dirChars) + " 字符）\n包内最长相对路径 " +
               std::to_string(scan.longestEntryPathChars) + " 字符，合计 " + std::to_string(total) +
               " 字符，超过 " + std::to_string(LIMIT) + " 的安全上限。\n" +
               (advice == PathAdvice::ShorterFolder ? "请改用路径更短的插件目录。"
                                                    : "请把 Windows 用户名改短，或改用路径更短的插件目录。")};
}

}  // namespace vexto::install
