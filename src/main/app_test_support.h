#pragma once
// A test harness around InstallerApp: services that record what the window asked for, the fake desktop
// and clock, the real worker channel and the recording widget layer.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "main/app.h"
#include "main/recording_ui.h"

namespace vexto::app::testing {

inline detect::InstallTarget target(std::uint32_t year, std::string pluginsDir,
                                    std::optional<std::string> installed = std::nullopt) {
  detect::InstallTarget t;
  t.year = year;
  t.pluginsDir = platform::pathFromText(pluginsDir);
  t.programPath = platform::pathFromText("C:/SketchUp " + std::to_string(year) + "/SketchUp.exe");
  t.installedVersion = std::move(installed);
  return t;
}

inline api::PackageInfo package(std::string version = "2.4.0", std::string notes = "") {
  api::PackageInfo p;
  p.version = std::move(version);
  p.fileName = "vexto-" + p.version + ".rbz";
  p.size = 1234;
  p.sha256 = std::string(64, 'a');
  p.downloadUrl = "https://example.test/vexto.rbz";
  p.notes = std::move(notes);
  return p;
}

// What tests see and set beyond the operations: states no operation leads to, and the run's own parts.
struct StateAccess {
  static WindowState& state(InstallerApp& app) { return app.state_; }
  static AppServices& services(InstallerApp& app) { return app.services_; }
  static const WorkerSender& sender(const InstallerApp& app) { return app.workerTx_; }
  static const std::shared_ptr<api::DownloadStop>& downloadStop(const InstallerApp& app) {
    return app.downloadStop_;
  }
};

struct Harness {
  vexto::testing::FakeDesktop desktop;
  vexto::testing::FakeThreads threads;
  std::vector<std::string> calls;  // the services in the order they were used
  std::vector<std::string> versionQueryIds;
  std::vector<InstallRequest> installs;
  std::vector<detect::InstallTarget> detected;
  std::vector<bool> runningAnswers{false};  // successive answers of the running check; the last repeats
  std::size_t runningChecks = 0;
  std::map<std::string, std::string> onDisk;  // the version each Plugins folder holds now, by path text
  std::vector<std::string> probed;            // folders whose version was read, in order
  std::vector<std::string> discarded;         // downloads removed at exit
  session::RunLog log;                        // none unless a test gives one
  std::unique_ptr<InstallerApp> app;
  RecordingUi ui;

  AppServices services() {
    AppServices s;
    s.desktop = &desktop;
    s.threads = &threads;
    s.installCjkFont = [this] {
      calls.push_back("font");
      return true;
    };
    s.startVersionQuery = [this](WorkerSender, std::string id) {
      calls.push_back("query");
      versionQueryIds.push_back(std::move(id));
    };
    s.startInstallWorker = [this](InstallRequest request) {
      calls.push_back("install");
      installs.push_back(std::move(request));
    };
    s.detectInstallTargets = [this] {
      calls.push_back("detect");
      return detected;
    };
    s.isSketchUpRunning = [this] {
      calls.push_back("running");
      const bool answer = runningAnswers[std::min(runningChecks, runningAnswers.size() - 1)];
      ++runningChecks;
      return answer;
    };
    s.pluginsDirFromPickedFolder = [](const fs::path& folder) {
      if (folder.filename() == "Plugins") return folder;
      return folder / "Plugins";
    };
    s.statusLabel = [](const detect::InstallTarget& t) {
      return t.installedVersion ? "已安装 " + *t.installedVersion : std::string("未安装");
    };
    s.probeInstalledVersion = [this](const fs::path& dir) -> std::optional<std::string> {
      probed.push_back(platform::pathToText(dir));
      const auto it = onDisk.find(platform::pathToText(dir));
      if (it == onDisk.end()) return std::nullopt;
      return it->second;
    };
    s.downloadPath = [](const InstallRequest& request) {
      return platform::pathFromText("/temp/vexto-installer/" + request.package.fileName);
    };
    s.discardDownload = [this](const fs::path& path) { discarded.push_back(platform::pathToText(path)); };
    s.helpDocsUrl = "https://docs.example.test/vexto";
    s.log = log;
    return s;
  }

  InstallerApp& start() {
    app = std::make_unique<InstallerApp>(createApp(services()));
    return *app;
  }
  // Sends as a worker would, through a clone of the app's sender.
  void send(WorkerMessage message) { WorkerSender(StateAccess::sender(*app)).send(std::move(message)); }
  void frame() { ui.frame(*app); }
  // Starts, answers the version query with a package and draws the first frame.
  InstallerApp& ready(api::PackageInfo p = package()) {
    start();
    send(VersionResult{std::move(p)});
    frame();
    return *app;
  }
  // Brings a new app into a phase through its operations: querying as it starts, ready once the version is
  // known, installing into the detected targets (one is added when there is none), finished once that worked.
  InstallerApp& reach(Phase phase) {
    if (phase == QUERYING) return start();
    if (detected.empty()) detected.push_back(target(2024, "/p/reach"));
    ready();
    if (phase == READY) return *app;
    app->startInstall();
    if (phase == FINISHED) {
      send(InstallResult{std::vector<std::string>{"全新安装 2.4.0"}});
      app->receiveMessages();
    }
    return *app;
  }
};

}  // namespace vexto::app::testing
