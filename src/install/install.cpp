#include "install/install.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace vexto::install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t COPY_BUFFER_SIZE = 8192;

std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

// The path without its last component, as text operations see it.
fs::path parentOf(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? path : parent;
}

}  // namespace

Status removePreviousVersion(platform::Platform& platform, const fs::path& pluginsDir) {
  // Links are followed to decide whether there is anything to remove; what is removed is the link itself.
  const fs::path vextoDir = platform::joinPath(pluginsDir, "Vexto");
  if (platform.targetKind(vextoDir) != platform::PathKind::Missing) {
    if (const std::error_code error = platform.removeDirectoryTree(vextoDir))
      return Error{"无法删除旧版本目录 " + text(vextoDir) + "：" + platform::errorText(error) +
                   "\n请确认 SketchUp 已完全退出。"};
  }
  const fs::path entryFile = platform::joinPath(pluginsDir, "Vexto.rb");
  if (platform.targetKind(entryFile) != platform::PathKind::Missing) {
    if (const std::error_code error = platform.removeFile(entryFile))
      return Error{"无法删除旧入口文件 " + text(entryFile) + "：" + platform::errorText(error)};
  }
  return {};
}

Result<std::uint64_t> extractPackage(platform::Platform& platform, PackageArchive& archive,
                                     const fs::path& pluginsDir) {
  std::uint64_t count = 0;
  std::vector<char> buffer(COPY_BUFFER_SIZE);
  fs::path lastParent;
  const std::uint64_t entries = archive.entryCount();
  for (std::uint64_t i = 0; i < entries; ++i) {
    auto entry = archive.openEntry(i);
    if (!entry) return Error{"解压失败：" + entry.error()};
    const std::string name = archive.entryName(i);
    const auto enclosed = enclosedEntryPath(name);
    if (!enclosed) continue;
    const fs::path out = platform::joinWindowsRelative(pluginsDir, *enclosed);
    const char last = name.empty() ? '\0' : name.back();
    if (last == '/' || last == '\\') {
      if (const std::error_code error = platform.createDirectories(out))
        return Error{"无法创建目录 " + text(out) + "：" + platform::errorText(error)};
      continue;
    }
    // Packages hold many files per folder: a folder made for the previous file needs no second look.
    const fs::path parent = parentOf(out);
    if (parent != lastParent) {
      if (const std::error_code error = platform.createDirectories(parent))
        return Error{"无法创建目录 " + text(parent) + "：" + platform::errorText(error)};
      lastParent = parent;
    }
    std::error_code error;
    auto file = platform.openFileForWriting(out, platform::WriteMode::Replace, error);
    if (!file) return Error{"无法写入 " + text(out) + "：" + platform::errorText(error)};
    std::string failure;
    for (;;) {
      auto got = entry->read(buffer.data(), buffer.size());
      if (!got) {
        failure = got.error();
        break;
      }
      if (*got == 0) break;
      if ((error = file->write(std::string_view(buffer.data(), *got)))) {
        failure = platform::errorText(error);
        break;
      }
    }
    if ((error = file->close()) && failure.empty()) failure = platform::errorText(error);
    if (!failure.empty()) return Error{"写入 " + text(out) + " 失败：" + failure};
    ++count;
  }
  return count;
}

Result<InstallOutcome> installPackage(platform::Platform& platform, const fs::path& packagePath,
                                      const fs::path& pluginsDir,
                                      const std::optional<std::string>& previousVersion) {
  auto archive = openPackage(platform, packagePath);
  if (!archive) return std::move(archive).takeError();
  auto scan = scanPackage(*archive);
  if (!scan) return std::move(scan).takeError();
  if (const std::error_code error = platform.createDirectories(pluginsDir))
    return Error{"无法创建插件目录 " + text(pluginsDir) + "：" + platform::errorText(error)};
  if (auto fits = checkInstallPathLength(pluginsDir, *scan); !fits) return std::move(fits).takeError();
  if (auto removed = removePreviousVersion(platform, pluginsDir); !removed)
    return std::move(removed).takeError();
  auto count = extractPackage(platform, *archive, pluginsDir);
  if (!count) return std::move(count).takeError();
  return InstallOutcome{pluginsDir, previousVersion, *count};
}

}  // namespace vexto::install
