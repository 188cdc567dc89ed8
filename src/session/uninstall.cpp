#include "session/uninstall.h"

#include "detect/detect.h"
#include "install/install.h"
#include "session/targets.h"

namespace vexto::session {

Result<UninstallOutcome> uninstallFrom(platform::Platform& platform,
                                       const std::filesystem::path& pluginsDir) {
  UninstallOutcome outcome{pluginsDir, std::nullopt, false};
  if (platform.pathKind(pluginsDir) == platform::PathKind::Missing) return outcome;
  // The version is read from what an interrupted installation is brought back to.
  if (auto recovered = install::recoverInterruptedInstall(platform, pluginsDir); !recovered)
    return std::move(recovered).takeError();
  if (!holdsVexto(platform, pluginsDir)) return outcome;
  const std::optional<std::string> version = detect::readInstalledVersion(pluginsDir);
  auto removed = install::removePreviousVersion(platform, pluginsDir);
  if (!removed) return std::move(removed).takeError();
  outcome.removed = *removed;
  if (outcome.removed) outcome.removedVersion = version;
  return outcome;
}

}  // namespace vexto::session
