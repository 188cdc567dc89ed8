#include "install/install.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "install/file_io.h"
#include "install/package_entry.h"
#include "platform/platform.h"

namespace vexto::install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t COPY_BUFFER_SIZE = 8192;

std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

// An entry path as this system must see it. Entry names are Windows paths, where "\" separates too; on POSIX
// it would be an ordinary character, and "a\b/../../x" would leave the folder that the Windows reading of
// the name stays in.
std::string nativeRelative(std::string_view enclosed) {
  std::string relative(enclosed);
#ifndef _WIN32
  std::replace(relative.begin(), relative.end(), '\\', '/');
#endif
  return relative;
}

// True when the path's attributes can be read and say it exists, links followed.
bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

// The path without its last component, as text operations see it.
fs::path parentOf(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? path : parent;
}

}  // namespace

Status removePreviousVersion(const fs::path& pluginsDir) {
  const fs::path vextoDir = platform::joinPath(pluginsDir, "Vexto");
  if (pathExists(vextoDir)) {
    if (const std::error_code error = detail::removeDirectoryTree(vextoDir))
      return Error{"无法删除旧版本目录 " + text(vextoDir) + "：" + platform::errorText(error) +
                   "\n请确认 SketchUp 已完全退出。"};
  }
  const fs::path entryFile = platform::joinPath(pluginsDir, "Vexto.rb");
  if (pathExists(entryFile)) {
    if (const std::error_code error = detail::removeFile(entryFile))
      return Error{"无法删除旧入口文件 " + text(entryFile) + "：" + platform::errorText(error)};
  }
  return {};
}

Result<std::uint64_t> extractPackage(PackageArchive& archive, const fs::path& pluginsDir) {
  std::uint64_t count = 0;
  std::vector<char> buffer(COPY_BUFFER_SIZE);
  fs::path lastParent;
  const std::uint64_t entries = archive.entryCount();
  for (std::uint64_t i = 0; i < entries; ++i) {
    auto opened = detail::openEntry(archive, i, detail::EntryUse::Read);
    if (!opened) return Error{"解压失败：" + opened.error()};
    zip_file_t* entry = *opened;
    const std::string name = archive.entryName(i);
    const auto enclosed = enclosedEntryPath(name);
    if (!enclosed) {
      zip_fclose(entry);
      continue;
    }
    const fs::path out = platform::joinPath(pluginsDir, nativeRelative(*enclosed));
    const char last = name.empty() ? '\0' : name.back();
    std::error_code error;
    if (last == '/' || last == '\\') {
      zip_fclose(entry);
      error = detail::createDirectories(out);
      if (error) return Error{"无法创建目录 " + text(out) + "：" + platform::errorText(error)};
      continue;
    }
    // Packages hold many files per folder: a folder made for the previous file needs no second look.
    const fs::path parent = parentOf(out);
    if (parent != lastParent) {
      error = detail::createDirectories(parent);
      if (error) {
        zip_fclose(entry);
        return Error{"无法创建目录 " + text(parent) + "：" + platform::errorText(error)};
      }
      lastParent = parent;
    }
    int osError = 0;
    std::FILE* file = detail::openFileForWriting(out, osError);
    if (file == nullptr) {
      zip_fclose(entry);
      return Error{"无法写入 " + text(out) + "：" + platform::osErrorText(osError)};
    }
    std::string failure;
    for (;;) {
      const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
      if (got < 0) {
        failure = detail::zipErrorText(zip_error_code_zip(zip_file_get_error(entry)));
        break;
      }
      if (got == 0) break;
      const std::size_t size = static_cast<std::size_t>(got);
      std::size_t written = 0;
      while (written < size) {
        detail::clearFileError();
        const std::size_t n = std::fwrite(buffer.data() + written, 1, size - written, file);
        written += n;
        if (n == 0) {
          failure = platform::osErrorText(detail::lastFileError());
          break;
        }
      }
      if (!failure.empty()) break;
    }
    zip_fclose(entry);
    detail::clearFileError();
    if (std::fclose(file) != 0 && failure.empty()) failure = platform::osErrorText(detail::lastFileError());
    if (!failure.empty()) return Error{"写入 " + text(out) + " 失败：" + failure};
    ++count;
  }
  return count;
}

Result<InstallOutcome> installPackage(const fs::path& packagePath, const fs::path& pluginsDir,
                                      const std::optional<std::string>& previousVersion) {
  auto archive = openPackage(packagePath);
  if (!archive) return std::move(archive).takeError();
  auto scan = scanPackage(*archive);
  if (!scan) return std::move(scan).takeError();
  if (const std::error_code error = detail::createDirectories(pluginsDir))
    return Error{"无法创建插件目录 " + text(pluginsDir) + "：" + platform::errorText(error)};
  if (auto fits = checkInstallPathLength(pluginsDir, *scan); !fits) return std::move(fits).takeError();
  if (auto removed = removePreviousVersion(pluginsDir); !removed) return std::move(removed).takeError();
  auto count = extractPackage(*archive, pluginsDir);
  if (!count) return std::move(count).takeError();
  return InstallOutcome{pluginsDir, previousVersion, *count};
}

}  // namespace vexto::install
