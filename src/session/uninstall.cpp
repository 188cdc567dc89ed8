#include "session/uninstall.h"

#include "detect/detect.h"
#include "install/install.h"
#include "session/targets.h"

namespace vexto::session {

Result<UninstallOutcome> uninstallFrom(platform::FileSystem& files, platform::Threads& threads,
                                       const std::filesystem::path& pluginsDir) {
  UninstallOutcome outcome{pluginsDir, std::nullopt, false};
  if (files.pathKind(pluginsDir) == platform::PathKind::Missing) return outcome;
  // One hold from the recovery to the end: the version read is of what is then removed.
  auto lock = install::lockPluginsDir(files, threads, pluginsDir);
  if (!lock) return std::move(lock).takeError();
  // The version is read from what an interrupted installation is brought back to.
  if (auto recovered = install::recoverInterruptedInstall(files, threads, *lock); !recovered)
    return std::move(recovered).takeError();
  const std::optional<std::string> version =
      holdsVexto(files, pluginsDir) ? detect::readInstalledVersion(files, pluginsDir) : std::nullopt;
  // Whatever sits at the two names goes, of any kind: a file named Vexto too.
  auto removed = install::removePreviousVersion(files, threads, *lock);
  if (!removed) return std::move(removed).takeError();
  outcome.removed = *removed;
  if (outcome.removed) outcome.removedVersion = version;
  return outcome;
}

}  // namespace vexto::session
