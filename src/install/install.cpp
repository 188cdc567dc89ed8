#include "install/install.h"

#include <functional>
#include <utility>

#include "install/swap.h"

namespace vexto::install {

Result<InstallOutcome> installPackage(platform::FileSystem& disk, platform::Threads& threads,
                                      const fs::path& packagePath, const fs::path& pluginsDir,
                                      const std::optional<std::string>& previousVersion,
                                      const InstallOptions& options) {
  PatientFiles files(disk, threads, FORWARD_PATIENCE);
  auto archive = openPackage(files, packagePath);
  if (!archive) return std::move(archive).takeError();
  auto scan = scanPackage(*archive);
  if (!scan) return std::move(scan).takeError();
  if (auto fits = checkFreeSpace(files, pluginsDir, *scan); !fits) return std::move(fits).takeError();
  // Judged on the path alone, before the folder is made: a refused run leaves no empty folders behind.
  if (auto fits = checkInstallPathLength(pluginsDir, *scan, options.pathAdvice); !fits)
    return std::move(fits).takeError();
  if (const std::error_code error = files.createDirectories(pluginsDir))
    return platform::osError("无法创建插件目录 " + pathText(pluginsDir) + "：", error, pluginsDir);
  // Held to the end of the clearing up: a second run's recovery would take this one's stage for a leftover.
  auto lock = lockPluginsDir(files, threads, pluginsDir);
  if (!lock) return std::move(lock).takeError();
  if (auto recovered = recoverInterruptedInstall(disk, threads, *lock); !recovered)
    return std::move(recovered).takeError();
  // After the recovery, which finishes an earlier run whatever this package holds; before anything of this
  // run is written.
  if (auto data = verifyPackageData(*archive); !data) return std::move(data).takeError();

  auto free = freeWorkPaths(files, pluginsDir);
  if (!free) return std::move(free).takeError();
  const WorkPaths& work = *free;
  const auto discardStage = [&](Error error) {
    (void)removeWorkFolders(files, work);
    return error;
  };
  if (const std::error_code error = makeWorkFolder(files, work.stage))
    return discardStage(Error{pluginsDirFailure(pluginsDir, error)});
  std::function<void(std::uint64_t)> onWritten;
  if (options.onWritten)
    onWritten = [&](std::uint64_t written) { options.onWritten(written, scan->totalBytes); };
  auto count = extractPackage(files, *archive, work.stage, pluginsDir, onWritten);
  if (!count) return discardStage(std::move(count).takeError());
  // On the disk before anything is renamed: a power cut must not leave a renamed file without its data.
  if (const std::error_code error = files.flushTree(work.stage))
    return discardStage(Error{pluginsDirFailure(pluginsDir, error)});
  auto names = namesToSwap(files, work);
  if (!names) return discardStage(std::move(names).takeError());
  if (auto swapped = swapIntoPlace(files, work, std::move(*names), "安装"); !swapped)
    return std::move(swapped).takeError();
  return InstallOutcome{pluginsDir, previousVersion, *count, std::move(scan->extraNames)};
}

}  // namespace vexto::install
