#include "main/app.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "main/screens.h"
#include "session/install_id.h"

namespace vexto::app {

InstallerApp createApp(AppServices services) {
  if (services.installCjkFont) services.installCjkFont();
  auto [tx, rx] = session::makeChannel<WorkerMessage>();
  InstallerApp app(std::move(rx), std::move(tx));
  app.installId = session::makeInstallId(*services.platform);
  services.startVersionQuery(app.workerTx, app.installId);
  for (auto& target : services.detectInstallTargets())
    app.targets.push_back(TargetRow{std::move(target), true});
  app.sketchUpRunning = services.isSketchUpRunning();
  app.services = std::move(services);
  return app;
}

void applyWorkerMessage(InstallerApp& app, WorkerMessage message) {
  std::visit(
      [&app](auto&& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, VersionResult>) {
          if (m.package.ok()) {
            app.latestPackage = std::move(m.package).value();
          } else {
            app.versionError = m.package.error();
          }
          app.phase = InstallPhase::Ready;
        } else if constexpr (std::is_same_v<M, Progress>) {
          app.progressText = std::move(m.text);
          app.progressFraction = m.fraction;
        } else {
          if (m.lines.ok()) {
            app.resultLines = std::move(m.lines).value();
            app.phase = InstallPhase::Finished;
          } else {
            app.installError = m.lines.error();
            app.phase = InstallPhase::Ready;
          }
        }
      },
      std::move(message));
}

void frameUpdate(Ui& ui, InstallerApp& app) {
  while (auto message = app.workerRx.tryReceive()) applyWorkerMessage(app, std::move(*message));
  if (app.phase == InstallPhase::QueryingVersion || app.phase == InstallPhase::Installing) {
    ui.requestRedrawAfter(std::chrono::milliseconds(100));
  }
  {
    PanelScope header(ui, Panel::Header);
    showHeader(ui, app);
  }
  {
    PanelScope footer(ui, Panel::Footer);
    showFooter(ui, app);
  }
  PanelScope central(ui, Panel::Central);
  showCentralPanel(ui, app);
}

session::TargetList selectedTargets(const InstallerApp& app) {
  std::vector<detect::InstallTarget> ticked;
  for (const auto& row : app.targets) {
    if (row.selected) ticked.push_back(row.target);
  }
  return session::targetList(ticked, app.manualDirs);
}

std::vector<fs::path> selectedTargetDirs(const InstallerApp& app) {
  return selectedTargets(app).dirs;
}

void startInstallation(InstallerApp& app) {
  if (!app.latestPackage) return;
  session::TargetList targets = selectedTargets(app);
  if (targets.dirs.empty()) return;
  app.phase = InstallPhase::Installing;
  app.resultLines.clear();
  app.installError.reset();
  app.progressText = "准备下载…";
  app.progressFraction = 0.0f;
  app.services.startInstallWorker(InstallRequest{app.workerTx, *app.latestPackage, std::move(targets.dirs),
                                                 std::move(targets.previousVersions)});
}

}  // namespace vexto::app
