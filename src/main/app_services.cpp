// The real operations behind AppServices: detection, the workers, the platform.
#include "detect/detect.h"
#include "main/app.h"
#include "session/install_worker.h"

#ifndef VEXTO_HELP_DOCS_URL
#error "VEXTO_HELP_DOCS_URL is set by the build"
#endif

namespace vexto::app {

// The lambdas hold platform by reference, so it must outlive the returned services and the app
// they are moved into. The one object is passed repeatedly where a session function takes separate
// parts of the platform.
AppServices realServices(platform::Platform& platform) {
  AppServices services;
  services.desktop = &platform;
  services.threads = &platform;
  services.startVersionQuery = [&platform](WorkerSender sender, std::string installId) {
    session::startVersionQuery(std::move(sender), std::move(installId), platform, platform);
  };
  services.startInstallWorker = [&platform](InstallRequest request) {
    session::startInstallWorker(std::move(request), platform, platform, platform);
  };
  services.detectInstallTargets = [&platform] { return detect::detectInstallTargets(platform, platform); };
  services.isSketchUpRunning = [&platform] { return detect::isSketchUpRunning(platform); };
  services.pluginsDirFromPickedFolder = [&platform](const fs::path& folder) {
    return detect::pluginsDirFromPickedFolder(platform, folder);
  };
  // Needs no platform: the label comes from what detection stored in the target, and of the
  // program path only whether there is one.
  services.statusLabel = [](const detect::InstallTarget& target) {
    return detect::statusLabel(target.installedVersion, target.programPath.has_value(),
                               target.changeUnfinished);
  };
  services.probeInstalledVersion = [&platform](const fs::path& dir) {
    return detect::readInstalledVersion(platform, dir);
  };
  services.downloadPath = [&platform](const InstallRequest& request) {
    return session::downloadPath(request, platform);
  };
  services.discardDownload = [&platform](const fs::path& path) { session::discardDownload(path, platform); };
  services.helpDocsUrl = VEXTO_HELP_DOCS_URL;
  // Unlike the operations above, this runs at once, so the log is open before an InstallerApp is
  // built from the services. VEXTO_VERSION must be a string literal, since it is joined to the
  // text before it.
  services.log =
      session::openRunLog(platform, platform, platform, "vexto-installer " VEXTO_VERSION, std::nullopt);
  return services;
}

}  // namespace vexto::app
