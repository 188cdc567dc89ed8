#pragma once
// The whole application state and what happens to it each frame. Everything here runs on the GUI thread;
// workers reach it only through the channel.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/download.h"
#include "api/package_info.h"
#include "detect/install_target.h"
#include "main/ui.h"
#include "platform/platform.h"
#include "session/channel.h"
#include "session/install_worker.h"
#include "session/targets.h"

namespace vexto::app {

namespace fs = std::filesystem;

using session::InstallRequest;
using session::InstallResult;
using session::Progress;
using session::VersionResult;
using session::WorkerMessage;
using session::WorkerReceiver;
using session::WorkerSender;

enum class InstallPhase { QueryingVersion, Ready, Installing, Finished };

struct TargetRow {
  detect::InstallTarget target;
  bool selected = true;
};

// What the application asks of the rest of the program. The program wires the real operations
// (realServices); tests put in their own, so the window logic runs without network, registry or threads.
struct AppServices {
  platform::Desktop* desktop = nullptr;  // folder picker, opening folders and URLs
  platform::Threads* threads = nullptr;  // the wall clock the run's id is made from
  std::function<bool()> installCjkFont;
  std::function<void(WorkerSender, std::string)> startVersionQuery;
  std::function<void(InstallRequest)> startInstallWorker;
  std::function<std::vector<detect::InstallTarget>()> detectInstallTargets;
  std::function<bool()> isSketchUpRunning;
  std::function<fs::path(const fs::path&)> pluginsDirFromPickedFolder;
  std::function<std::string(const detect::InstallTarget&)> statusLabel;
  // The Vexto version now in a Plugins folder, read again after every installation.
  std::function<std::optional<std::string>(const fs::path&)> probeInstalledVersion;
  // Where an installation downloads its package, and its removal when the program ends.
  std::function<fs::path(const InstallRequest&)> downloadPath;
  std::function<void(const fs::path&)> discardDownload;
  std::string helpDocsUrl;
};

// A folder picked by hand with the version found there by the last reading (after an installation).
struct ManualDirVersion {
  fs::path dir;
  std::optional<std::string> version;
};

struct InstallerApp {
  InstallerApp(WorkerReceiver rx, WorkerSender tx) : workerRx(std::move(rx)), workerTx(std::move(tx)) {}

  AppServices services;
  WorkerReceiver workerRx;
  WorkerSender workerTx;
  std::string installId;
  std::vector<TargetRow> targets;
  std::vector<fs::path> manualDirs;
  bool sketchUpRunning = false;
  std::optional<api::PackageInfo> latestPackage;
  std::optional<std::string> versionError;
  InstallPhase phase = InstallPhase::QueryingVersion;
  std::string progressText;
  std::optional<float> progressFraction;
  std::vector<std::string> resultLines;
  std::optional<std::string> installError;
  // The summary lines of the folders an installation finished before it failed.
  std::vector<std::string> doneLines;
  // Versions read in hand-picked folders; a folder without an entry has not been read.
  std::vector<ManualDirVersion> manualVersions;
  // The user asked to close the window while an installation runs: the question is on screen.
  bool quitQuestion = false;
  // The start would put an older Vexto over a newer one: the question (a line per such folder) is on screen.
  std::optional<std::string> downgradeQuestion;
  // The download of the installation started last, removed when the program ends.
  std::optional<fs::path> downloadFile;
  // Stops that download as the program ends, so that its removal is final.
  std::shared_ptr<api::DownloadStop> downloadStop;
};

// Font, channel, id, first version query, discovery, running check — in that order.
InstallerApp createApp(AppServices services);

// One frame: apply every waiting worker message, ask for a timed redraw while a worker runs, lay out.
void frameUpdate(Ui& ui, InstallerApp& app);
void applyWorkerMessage(InstallerApp& app, WorkerMessage message);
// The folders of the ticked targets in list order, then the hand-picked ones in the order added, each once.
session::TargetList selectedTargets(const InstallerApp& app);
std::vector<fs::path> selectedTargetDirs(const InstallerApp& app);
// Unless confirmed, a start that would downgrade a folder asks first (downgradeQuestion) and starts nothing;
// confirmed, it downgrades those folders.
void startInstallation(InstallerApp& app, bool downgradeConfirmed = false);
// The version last read in a hand-picked folder, if it was read.
const ManualDirVersion* manualVersion(const InstallerApp& app, const fs::path& dir);
// When the window has closed, however: removes what this run downloaded.
void finishApp(InstallerApp& app);

// The operations of the real program, each using the parts of the platform it needs.
AppServices realServices(platform::Platform& platform);

}  // namespace vexto::app
