// One run at a time in a Plugins folder.
#include <chrono>

#include "install/install.h"
#include "install/swap.h"

namespace vexto::install {

namespace {

// How long a run waits for another to let go of a Plugins folder: an installation takes seconds at most.
constexpr int LOCK_POLLS = 50;
constexpr std::chrono::milliseconds LOCK_POLL_INTERVAL{100};

}  // namespace

Result<PluginsDirLock> lockPluginsDir(platform::FileSystem& files, platform::Threads& threads,
                                      const fs::path& pluginsDir) {
  const fs::path path = platform::joinPath(pluginsDir, LOCK_NAME);
  for (int poll = 0;; ++poll) {
    // No run ever leaves anything but a regular file here: a folder, a link or a FIFO is a leftover, taken
    // away unread. (A holder's file is a regular one, so this never touches a lock that is held.)
    const PathKind kind = files.pathKind(path);
    if (kind != PathKind::Missing && kind != PathKind::File)
      if (const std::error_code error = removeAny(files, path))
        return Error{pluginsDirFailure(pluginsDir, error)};
    std::error_code error;
    if (auto lock = files.lockFile(path, error)) return PluginsDirLock(pluginsDir, std::move(lock));
    if (error != platform::fileFaultError(platform::FileFault::Locked))
      return Error{pluginsDirFailure(pluginsDir, error)};
    if (poll == LOCK_POLLS)
      return Error{"另一个安装程序正在使用 " + pathText(pluginsDir) + "，请稍后再试。", ErrorKind::Locked};
    threads.sleepFor(LOCK_POLL_INTERVAL);
  }
}

}  // namespace vexto::install
