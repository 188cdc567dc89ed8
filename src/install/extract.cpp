// Writing a package's entries into a folder (the stage).
#include <vector>

#include "install/install.h"
#include "install/swap.h"

namespace vexto::install {

namespace {

constexpr std::size_t COPY_BUFFER_SIZE = 8192;

}  // namespace

Result<std::uint64_t> extractPackage(platform::FileSystem& files, PackageArchive& archive,
                                     const fs::path& dir, const fs::path& shownAs,
                                     const std::function<void(std::uint64_t written)>& onWritten) {
  const fs::path& shownDir = shownAs.empty() ? dir : shownAs;
  std::uint64_t count = 0;
  std::uint64_t written = 0;
  std::vector<char> buffer(COPY_BUFFER_SIZE);
  fs::path lastParent;
  const std::uint64_t entries = archive.entryCount();
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::string name = archive.entryName(i);
    const auto enclosed = enclosedEntryPath(name);
    if (!enclosed || isArchiveLitter(*enclosed)) continue;
    auto entry = archive.openEntry(i);
    if (!entry) return Error{"解压失败：" + entry.error()};
    // Written where Windows would put it, ".." resolved by name: the path never depends on what a folder
    // link on the way points to.
    // The plugin's names in the plugin's own spelling: a "VEXTO.RB" from the package replaces "Vexto.rb" and
    // is found by the next run on every system, whatever its case rules.
    std::string resolved;
    for (const std::string_view component : resolvedComponents(*enclosed)) {
      if (resolved.empty() && layout::isVextoDir(component))
        resolved = VEXTO_DIR;
      else if (resolved.empty() && layout::isEntryFile(component))
        resolved = ENTRY_FILE;
      else
        resolved += (resolved.empty() ? "" : "/") + std::string(component);
    }
    const fs::path out = resolved.empty() ? dir : platform::joinPath(dir, resolved);
    const fs::path shown = platform::joinWindowsRelative(shownDir, *enclosed);
    const char last = name.empty() ? '\0' : name.back();
    if (last == '/' || last == '\\') {
      if (const std::error_code error = files.createDirectories(out))
        return platform::osError("无法创建目录 " + pathText(shown) + "：", error, shown);
      continue;
    }
    // Packages hold many files per folder: a folder made for the previous file needs no second look.
    const fs::path parent = parentOf(out);
    if (parent != lastParent) {
      if (const std::error_code error = files.createDirectories(parent))
        return platform::osError("无法创建目录 " + pathText(parentOf(shown)) + "：", error, parentOf(shown));
      lastParent = parent;
    }
    std::error_code error;
    // Made new, never written through what is already there: an earlier entry of the same name (the later
    // wins) or a link put there meanwhile goes as itself first.
    auto file = files.openFileForWriting(out, platform::WriteMode::CreateNewThenFlush, error);
    if (!file && files.pathKind(out) != PathKind::Missing && !(error = removeAny(files, out)))
      file = files.openFileForWriting(out, platform::WriteMode::CreateNewThenFlush, error);
    if (!file) return platform::osError("无法写入 " + pathText(shown) + "：", error, shown);
    const std::string writing = "写入 " + pathText(shown) + " 失败：";
    std::optional<Error> failure;
    for (;;) {
      auto got = entry->read(buffer.data(), buffer.size());
      if (!got) {
        failure = Error{writing + got.error(), got.errorKind(), 0, shown};
        break;
      }
      if (*got == 0) break;
      if ((error = file->write(std::string_view(buffer.data(), *got)))) {
        failure = platform::osError(writing, error, shown);
        break;
      }
      written += *got;
      if (onWritten) onWritten(written);
    }
    if ((error = file->close()) && !failure) failure = platform::osError(writing, error, shown);
    if (failure) return std::move(*failure);
    ++count;
  }
  return count;
}

}  // namespace vexto::install
