#pragma once
// The window's controller: its state, the operations that change it and the phases it goes through.
// Everything here runs on the GUI thread; workers reach it only through the channel. Screens read the
// state and call the operations; nothing else changes it.

#include <chrono>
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
#include "session/run_log.h"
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

// What a worker of the window does.
enum class Operation { VersionQuery, Install };

// Where the window is: ready for the user's choices, busy with an operation, or showing a result.
struct Phase {
  enum class Kind { Ready, Busy, Finished };
  Kind kind = Kind::Ready;
  Operation operation = Operation::VersionQuery;  // what is under way; the same in every other phase
  friend bool operator==(const Phase&, const Phase&) = default;
};
constexpr Phase busy(Operation operation) {
  return {Phase::Kind::Busy, operation};
}
inline constexpr Phase READY{Phase::Kind::Ready};
inline constexpr Phase FINISHED{Phase::Kind::Finished};
inline constexpr Phase QUERYING = busy(Operation::VersionQuery);
inline constexpr Phase INSTALLING = busy(Operation::Install);

// What each phase allows: one row per phase, in one table.
struct PhaseTraits {
  Phase phase;
  const char* name;  // in the frame log, which tests and benchmarks read
  bool workerRuns;   // redrawn every 100 ms, so that the worker's messages show without input
  bool closeAsks;    // closing the window asks first
  bool choicesOpen;  // targets and folders may be changed
};
const PhaseTraits& traits(Phase phase);

// What moves the window from one phase to another.
enum class Event { VersionAnswered, RetryQuery, StartInstall, InstallSucceeded, InstallFailed, Reset };
// Where an event leads from a phase; none: the event has no place there and changes nothing.
std::optional<Phase> nextPhase(Phase from, Event event);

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
  // The installer's log, which "打开日志" opens; none keeps nothing.
  session::RunLog log;
};

// A folder picked by hand with the version found there by the last reading (after an installation).
struct ManualDirVersion {
  fs::path dir;
  std::optional<std::string> version;
};

// What the screens show.
struct WindowState {
  std::string installId;
  std::vector<TargetRow> targets;
  std::vector<fs::path> manualDirs;
  // Versions read in hand-picked folders; a folder without an entry has not been read.
  std::vector<ManualDirVersion> manualVersions;
  bool sketchUpRunning = false;
  std::optional<api::PackageInfo> latestPackage;
  std::optional<std::string> versionError;
  Phase phase = QUERYING;
  std::string progressText;
  std::optional<float> progressFraction;
  std::vector<std::string> resultLines;
  std::optional<std::string> installError;
  // The summary lines of the folders an installation finished before it failed.
  std::vector<std::string> doneLines;
  // The user asked to close the window where closing asks first: the question is on screen.
  bool closeAsked = false;
  // The start would put an older Vexto over a newer one: the question (a line per such folder) is on screen.
  std::optional<std::string> downgradeQuestion;
  // The window is to close.
  bool closing = false;
  // The result's folders are offered one by one: the installation went into several.
  bool choosingFolder = false;

  // A dialog is open over the window: nothing behind it reacts.
  bool dialogOpen() const { return closeAsked || choosingFolder || downgradeQuestion.has_value(); }
};

namespace testing {
struct StateAccess;
}

class InstallerApp {
 public:
  // Font, channel, id, first version query, discovery, running check — in that order.
  explicit InstallerApp(AppServices services);
  InstallerApp(InstallerApp&&) = default;

  const WindowState& state() const { return state_; }
  const AppServices& services() const { return services_; }
  // The folders of the ticked targets in list order, then the hand-picked ones in the order added, each once.
  session::TargetList selectedTargets() const;
  // The version last read in a hand-picked folder, if it was read.
  const ManualDirVersion* manualVersion(const fs::path& dir) const;

  // Applies every worker message waiting, in arrival order.
  void receiveMessages();
  void apply(WorkerMessage message);

  void retryVersionQuery();
  void setTicked(std::size_t row, bool ticked);
  // Asks the user for a folder and adds the Plugins folder it stands for.
  void pickFolder();
  void addFolder(fs::path pluginsDir);
  void removeFolder(const fs::path& dir);
  void recheckRunning();
  // Starts the installation; one that would downgrade a folder asks first (downgradeQuestion) and starts
  // nothing until confirmed.
  void startInstall();
  void confirmDowngrade();
  void cancelDowngrade();
  // From a result back to the choices, for another installation.
  void reset();
  // Closes the window, or, where the phase asks first, puts the question.
  void askToClose();
  void confirmClose();
  void cancelClose();
  // Opens the folder installed into, or, when there were several, offers each.
  void openPluginsFolder();
  void openPluginsFolder(const fs::path& dir);
  void cancelFolderChoice();
  void openHelp();
  // Opens the installer's log with the program the system has for it; nothing when there is no log.
  void openLog();
  // When the window has closed, however: removes what this run downloaded.
  void finish();

 private:
  friend struct testing::StateAccess;

  InstallerApp(AppServices services, std::pair<WorkerSender, WorkerReceiver> channel);

  // The one place the phase changes; false when the event has no place in the current phase.
  bool enter(Event event);
  void beginInstall(bool allowDowngrade);
  std::string downgradeQuestions(const session::TargetList& targets) const;
  void rereadVersions();

  AppServices services_;
  WorkerReceiver workerRx_;
  WorkerSender workerTx_;
  WindowState state_;
  // The download of the installation started last, removed when the program ends.
  std::optional<fs::path> downloadFile_;
  // Stops that download as the program ends, so that its removal is final.
  std::shared_ptr<api::DownloadStop> downloadStop_;
  session::StepLog steps_{services_.log};
};

inline InstallerApp createApp(AppServices services) {
  return InstallerApp(std::move(services));
}

// What the window's taskbar button shows of the work: nothing, the installation's share done, a bar that
// moves without a share (a step that has none), or the failure (in the error colour).
struct TaskbarProgress {
  enum class Kind { None, Normal, Indeterminate, Error };
  Kind kind = Kind::None;
  float fraction = 0;  // 0 … 1
  friend bool operator==(const TaskbarProgress&, const TaskbarProgress&) = default;
};
TaskbarProgress taskbarProgress(const WindowState& state);

// Tells, frame by frame, when an installation that took long has just ended: the moment to draw the eye of a
// user who turned to another window meanwhile.
class InstallationEnd {
 public:
  static constexpr std::chrono::seconds LONG{10};
  bool longOneEnded(Phase phase, std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> since_;
};

// One frame: apply every waiting worker message, ask for a timed redraw while a worker runs, lay out.
void frameUpdate(Ui& ui, InstallerApp& app);

// The operations of the real program, each using the parts of the platform it needs.
AppServices realServices(platform::Platform& platform);

}  // namespace vexto::app
