#include "main/app.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "main/screens.h"
#include "session/downgrade.h"
#include "session/install_id.h"

namespace vexto::app {

InstallerApp createApp(AppServices services) {
  if (services.installCjkFont) services.installCjkFont();
  auto [tx, rx] = session::makeChannel<WorkerMessage>();
  InstallerApp app(std::move(rx), std::move(tx));
  app.installId = session::makeInstallId(*services.threads);
  services.startVersionQuery(app.workerTx, app.installId);
  for (auto& target : services.detectInstallTargets())
    app.targets.push_back(TargetRow{std::move(target), true});
  app.sketchUpRunning = services.isSketchUpRunning();
  app.services = std::move(services);
  return app;
}

namespace {

// After an installation, whatever its end, the folders hold what they hold now: the rows and the next
// installation's summary lines follow that.
void rereadVersions(InstallerApp& app) {
  if (!app.services.probeInstalledVersion) return;
  for (TargetRow& row : app.targets)
    row.target.installedVersion = app.services.probeInstalledVersion(row.target.pluginsDir);
  app.manualVersions.clear();
  for (const fs::path& dir : app.manualDirs)
    app.manualVersions.push_back({dir, app.services.probeInstalledVersion(dir)});
}

// One question per chosen folder whose Vexto is newer than the package; a detected one named by its SketchUp.
std::string downgradeQuestions(const InstallerApp& app, const session::TargetList& targets) {
  std::string questions;
  for (std::size_t i = 0; i < targets.dirs.size(); ++i) {
    const std::optional<std::string>& present = targets.previousVersions[i];
    if (!session::isDowngrade(present, app.latestPackage->version)) continue;
    std::string where = platform::pathToText(targets.dirs[i]);
    for (const TargetRow& row : app.targets)
      if (session::samePath(row.target.pluginsDir, targets.dirs[i]))
        where = "SketchUp " + std::to_string(row.target.year);
    if (!questions.empty()) questions += '\n';
    questions += session::downgradeQuestion(where, *present, app.latestPackage->version);
  }
  return questions;
}

}  // namespace

const ManualDirVersion* manualVersion(const InstallerApp& app, const fs::path& dir) {
  for (const ManualDirVersion& known : app.manualVersions)
    if (session::samePath(known.dir, dir)) return &known;
  return nullptr;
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
            app.doneLines = std::move(m.done);
            app.phase = InstallPhase::Ready;
          }
          app.quitQuestion = false;
          rereadVersions(app);
        }
      },
      std::move(message));
}

void frameUpdate(Ui& ui, InstallerApp& app) {
  while (auto message = app.workerRx.tryReceive()) applyWorkerMessage(app, std::move(*message));
  // Closing in the middle of an installation asks first; at any other time the window just closes.
  if (ui.takeCloseRequest()) {
    if (app.phase == InstallPhase::Installing) {
      app.quitQuestion = true;
    } else {
      ui.requestClose();
    }
  }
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
  std::vector<std::optional<std::string>> pickedVersions;
  for (const fs::path& dir : app.manualDirs) {
    const ManualDirVersion* known = manualVersion(app, dir);
    pickedVersions.push_back(known ? known->version : std::nullopt);
  }
  return session::targetList(ticked, app.manualDirs, pickedVersions);
}

std::vector<fs::path> selectedTargetDirs(const InstallerApp& app) {
  return selectedTargets(app).dirs;
}

void startInstallation(InstallerApp& app, bool downgradeConfirmed) {
  app.downgradeQuestion.reset();
  if (!app.latestPackage) return;
  session::TargetList targets = selectedTargets(app);
  if (targets.dirs.empty()) return;
  // Asked again at the moment of starting: SketchUp may have been started since the window opened. The
  // warning and the disabled button then show it.
  app.sketchUpRunning = app.services.isSketchUpRunning();
  if (app.sketchUpRunning) return;
  if (!downgradeConfirmed) {
    if (std::string questions = downgradeQuestions(app, targets); !questions.empty()) {
      app.downgradeQuestion = std::move(questions);
      return;
    }
  }
  app.phase = InstallPhase::Installing;
  app.resultLines.clear();
  app.installError.reset();
  app.doneLines.clear();
  app.progressText = "准备下载…";
  app.progressFraction = 0.0f;
  InstallRequest request{app.workerTx, *app.latestPackage, std::move(targets.dirs),
                         std::move(targets.previousVersions), std::move(targets.handPicked)};
  app.downloadStop = std::make_shared<api::DownloadStop>();
  request.downloadStop = app.downloadStop;
  request.allowDowngrade = downgradeConfirmed;
  if (app.services.downloadPath) app.downloadFile = app.services.downloadPath(request);
  app.services.startInstallWorker(std::move(request));
}

void finishApp(InstallerApp& app) {
  if (!app.downloadFile || !app.services.discardDownload) return;
  // The worker may still be downloading: stopped first, it cannot make the file again after its removal.
  const auto discard = [&app] { app.services.discardDownload(*app.downloadFile); };
  if (app.downloadStop) {
    app.downloadStop->stop(discard);
  } else {
    discard();
  }
}

}  // namespace vexto::app
