// Uninstalling: Vexto and Vexto.rb taken away through the same swap as an installation, so that a run cut
// short is undone by the next.
#include "install/install.h"
#include "install/swap.h"

namespace vexto::install {

Result<bool> removePreviousVersion(platform::FileSystem& disk, platform::Threads& threads,
                                   const PluginsDirLock& lock) {
  PatientFiles files(disk, threads, FORWARD_PATIENCE);
  const fs::path& pluginsDir = lock.dir();
  std::vector<SwapName> names;
  for (const std::string_view fixed : {VEXTO_DIR, ENTRY_FILE})
    for (std::string& spelling : namesThere(files, pluginsDir, fixed))
      names.push_back({std::move(spelling), true, false, false, std::nullopt});
  if (names.empty()) return false;
  auto work = freeWorkPaths(files, pluginsDir);
  if (!work) return std::move(work).takeError();
  if (auto swapped = swapIntoPlace(files, *work, std::move(names), "卸载"); !swapped)
    return std::move(swapped).takeError();
  // Removed means gone: an old version still held in the backup is not yet uninstalled. (The swap has
  // already waited for it.)
  if (const std::error_code error = removeAny(disk, work->backup))
    return Error{previousVersionFailure(work->backup, error)};
  return true;
}

Result<bool> removePreviousVersion(platform::FileSystem& files, platform::Threads& threads,
                                   const fs::path& pluginsDir) {
  if (files.pathKind(pluginsDir) == PathKind::Missing) {
    // Nothing there, or a path the system cannot reach (under Wine, a Unix name it cannot spell): only the
    // first is "not installed".
    std::vector<fs::path> listed;
    const std::error_code error = files.listDirectory(pluginsDir, listed);
    if (!error || platform::isNotFound(error)) return false;
    return platform::osError("无法访问 " + pathText(pluginsDir) + "：", error, pluginsDir);
  }
  auto lock = lockPluginsDir(files, threads, pluginsDir);
  if (!lock) return std::move(lock).takeError();
  if (auto recovered = recoverInterruptedInstall(files, threads, *lock); !recovered)
    return std::move(recovered).takeError();
  return removePreviousVersion(files, threads, *lock);
}

}  // namespace vexto::install
