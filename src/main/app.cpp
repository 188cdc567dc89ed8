/*
 * Holds the installer's window state and the rules for changing it: screens call the methods here,
 * workers send messages through a channel, and frameUpdate() brings both together once per frame.
 * What is allowed hangs on the phase, which moves only by the transition table; calls that do not
 * fit the phase are mostly ignored without an error. Workers never touch the state themselves:
 * their messages wait until receiveMessages() applies them. Closing is likewise just a flag, acted
 * on at the end of a frame.
 */
#include "main/app.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "main/screens.h"
#include "session/downgrade.h"
#include "session/install_id.h"

namespace vexto::app {

namespace {

// Methods ask these columns instead of comparing phases, so a new phase needs a row here. The
// second row must stay Ready, as traits() falls back to it by index.
const PhaseTraits PHASES[] = {
    // phase, its name, worker runs, close asks, choices open
    {QUERYING, "QueryingVersion", true, false, true},
    {READY, "Ready", false, false, true},
    {INSTALLING, "Installing", true, true, false},
    {FINISHED, "Finished", false, false, false},
};

// One allowed step; a pair of phase and event without a row is refused. A failed installation
// leads back to Ready, where the choices are open again for another try.
struct Transition {
  Phase from;
  Event event;
  Phase to;
};

// clang-format off
const Transition TRANSITIONS[] = {
    {QUERYING,   Event::VersionAnswered,  READY},
    {READY,      Event::RetryQuery,       QUERYING},
    {READY,      Event::StartInstall,     INSTALLING},
    {INSTALLING, Event::InstallSucceeded, FINISHED},
    {INSTALLING, Event::InstallFailed,    READY},
    {FINISHED,   Event::Reset,            READY},
};
// clang-format on

template <class... F>
struct Visitor : F... {
  using F::operator()...;
};
// Lets the compiler work out F from the lambdas in Visitor{...}; their call operators then form
// one overload set, from which std::visit picks by message type.
template <class... F>
Visitor(F...) -> Visitor<F...>;

}  // namespace

const PhaseTraits& traits(Phase phase) {
  for (const PhaseTraits& row : PHASES)
    if (row.phase == phase) return row;
  return PHASES[1];  // no other phase is made
}

// Changes nothing, so it also serves to ask whether an event would be accepted: Ready with
// StartInstall gives Installing, Finished with StartInstall gives nothing.
std::optional<Phase> nextPhase(Phase from, Event event) {
  for (const Transition& t : TRANSITIONS)
    if (t.from == from && t.event == event) return t.to;
  return std::nullopt;
}

InstallerApp::InstallerApp(AppServices services)
    : InstallerApp(std::move(services), session::makeChannel<WorkerMessage>()) {}

// The application keeps the sending end as well, to hand it to later version queries and
// installations.
InstallerApp::InstallerApp(AppServices services, std::pair<WorkerSender, WorkerReceiver> channel)
    : services_(std::move(services)),
      workerRx_(std::move(channel.second)),
      workerTx_(std::move(channel.first)) {
  services_.log.write("启动");
  if (services_.installCjkFont) services_.installCjkFont();
  state_.installId = session::makeInstallId(*services_.threads);
  // Started before the folders are looked for, so the query need not wait for that. An early
  // answer does no harm: it stays in the channel until the first receiveMessages().
  services_.startVersionQuery(workerTx_, state_.installId);
  for (auto& target : services_.detectInstallTargets())
    state_.targets.push_back(TargetRow{std::move(target), true});
  state_.sketchUpRunning = services_.isSketchUpRunning();
}

// Returns false and leaves the state alone when the phase does not accept the event, so callers
// can use it as their guard.
bool InstallerApp::enter(Event event) {
  const std::optional<Phase> next = nextPhase(state_.phase, event);
  if (!next) return false;
  state_.phase = *next;
  // An installation that ends while the question whether to quit is open takes the question away
  // with it.
  if (!traits(*next).closeAsks) state_.closeAsked = false;
  return true;
}

// After an installation, whatever its end, the folders hold what they hold now: the rows and the next
// installation's summary lines follow that.
void InstallerApp::rereadVersions() {
  if (!services_.probeInstalledVersion) return;
  for (TargetRow& row : state_.targets)
    row.target.installedVersion = services_.probeInstalledVersion(row.target.pluginsDir);
  // Rebuilt from the picked folders, so no entry is left for one that is gone. Until the first
  // installation ends this list is empty.
  state_.manualVersions.clear();
  for (const fs::path& dir : state_.manualDirs)
    state_.manualVersions.push_back({dir, services_.probeInstalledVersion(dir)});
}

// Null means the folder was never probed; an entry without a version means it was probed and none
// was found. The pointer is into the state and lasts until the list changes.
const ManualDirVersion* InstallerApp::manualVersion(const fs::path& dir) const {
  for (const ManualDirVersion& known : state_.manualVersions)
    if (session::samePath(known.dir, dir)) return &known;
  return nullptr;
}

session::TargetList InstallerApp::selectedTargets() const {
  std::vector<detect::InstallTarget> ticked;
  for (const auto& row : state_.targets) {
    if (row.selected) ticked.push_back(row.target);
  }
  // Runs parallel to manualDirs, index by index, so an unprobed folder must still add an empty
  // entry.
  std::vector<std::optional<std::string>> pickedVersions;
  for (const fs::path& dir : state_.manualDirs) {
    const ManualDirVersion* known = manualVersion(dir);
    pickedVersions.push_back(known ? known->version : std::nullopt);
  }
  return session::targetList(ticked, state_.manualDirs, pickedVersions);
}

void InstallerApp::receiveMessages() {
  while (auto message = workerRx_.tryReceive()) apply(std::move(*message));
}

// Taken by value because the handlers move the contents out into the state.
void InstallerApp::apply(WorkerMessage message) {
  std::visit(Visitor{
                 [this](VersionResult& m) {
                   if (m.package.ok()) {
                     state_.latestPackage = std::move(m.package).value();
                     services_.log.write("版本服务：Vexto " + state_.latestPackage->version);
                   } else {
                     state_.versionError = m.package.error();
                     services_.log.write("版本查询失败：" + *state_.versionError);
                   }
                   // Both outcomes lead to Ready. After a failure there is no package, and
                   // beginInstall() refuses to start without one.
                   enter(Event::VersionAnswered);
                 },
                 [this](Progress& m) {
                   // Must come before the next line, which moves the text out of the message.
                   steps_.note(m);
                   state_.progressText = std::move(m.text);
                   state_.progressFraction = m.fraction;
                 },
                 [this](InstallResult& m) {
                   if (m.lines.ok()) {
                     state_.resultLines = std::move(m.lines).value();
                     for (const std::string& line : state_.resultLines) services_.log.write(line);
                     enter(Event::InstallSucceeded);
                   } else {
                     state_.installError = m.lines.error();
                     state_.doneLines = std::move(m.done);
                     for (const std::string& line : state_.doneLines) services_.log.write(line);
                     services_.log.write("失败：" + *state_.installError);
                     enter(Event::InstallFailed);
                   }
                   // Done after a failure too, as some folders may already have been written by
                   // then; doneLines tells which steps were finished.
                   rereadVersions();
                 },
             },
             message);
}

void InstallerApp::retryVersionQuery() {
  // The error is tested first: enter() changes the phase, and a Ready window that has its answer
  // must not go back to querying.
  if (!state_.versionError || !enter(Event::RetryQuery)) return;
  state_.versionError.reset();
  services_.startVersionQuery(workerTx_, state_.installId);
}

void InstallerApp::setTicked(std::size_t row, bool ticked) {
  if (traits(state_.phase).choicesOpen && row < state_.targets.size()) state_.targets[row].selected = ticked;
}

void InstallerApp::pickFolder() {
  // addFolder() checks this as well; here it keeps the folder picker from opening for nothing.
  if (!traits(state_.phase).choicesOpen) return;
  if (const auto folder = services_.desktop->pickFolder("选择 SketchUp 的 Plugins 目录"))
    addFolder(services_.pluginsDirFromPickedFolder(*folder));
}

void InstallerApp::addFolder(fs::path pluginsDir) {
  if (!traits(state_.phase).choicesOpen) return;
  // Compares with the other picked folders only, not with the detected rows.
  const bool known =
      std::any_of(state_.manualDirs.begin(), state_.manualDirs.end(),
                  [&pluginsDir](const fs::path& p) { return session::samePath(p, pluginsDir); });
  if (!known) state_.manualDirs.push_back(std::move(pluginsDir));
}

void InstallerApp::removeFolder(const fs::path& dir) {
  if (!traits(state_.phase).choicesOpen) return;
  std::erase_if(state_.manualDirs, [&dir](const fs::path& p) { return session::samePath(p, dir); });
  // The version goes with the folder, so adding it again starts as unprobed instead of showing an
  // old result.
  std::erase_if(state_.manualVersions,
                [&dir](const ManualDirVersion& v) { return session::samePath(v.dir, dir); });
}

void InstallerApp::recheckRunning() {
  state_.sketchUpRunning = services_.isSketchUpRunning();
}

void InstallerApp::startInstall() {
  beginInstall(false);
}

void InstallerApp::confirmDowngrade() {
  beginInstall(true);
}

void InstallerApp::cancelDowngrade() {
  state_.downgradeQuestion.reset();
}

// Runs every check before the phase changes, so an early return leaves the window in Ready.
// Confirming a downgrade comes through here again with the targets gathered anew, and just the
// question is skipped.
void InstallerApp::beginInstall(bool allowDowngrade) {
  state_.downgradeQuestion.reset();
  if (!state_.latestPackage || !nextPhase(state_.phase, Event::StartInstall)) return;
  session::TargetList targets = selectedTargets();
  if (targets.empty()) return;
  // Asked again at the moment of starting: SketchUp may have been started since the window opened. The
  // warning and the disabled button then show it.
  recheckRunning();
  if (state_.sketchUpRunning) return;
  if (!allowDowngrade) {
    if (std::string questions = downgradeQuestions(targets); !questions.empty()) {
      state_.downgradeQuestion = std::move(questions);
      return;
    }
  }
  // Past the last return: from here on the installation is certain to start, and what the previous
  // one left behind is cleared.
  enter(Event::StartInstall);
  state_.resultLines.clear();
  state_.installError.reset();
  state_.doneLines.clear();
  state_.progressText = "准备下载…";
  // Zero rather than empty, so the taskbar shows a bar at its start and not an indeterminate one.
  state_.progressFraction = 0.0f;
  services_.log.write("开始安装 Vexto " + state_.latestPackage->version + "，" +
                      std::to_string(targets.size()) + " 个目录");
  InstallRequest request{workerTx_, *state_.latestPackage, std::move(targets)};
  // New for each installation and shared with the request, so finish() can still reach a download
  // that the worker is running.
  downloadStop_ = std::make_shared<api::DownloadStop>();
  request.downloadStop = downloadStop_;
  request.allowDowngrade = allowDowngrade;
  // Asked while the request is still whole; the next line moves it away.
  if (services_.downloadPath) downloadFile_ = services_.downloadPath(request);
  services_.startInstallWorker(std::move(request));
}

// One question per chosen folder whose Vexto is newer than the package; a detected one named by its SketchUp.
std::string InstallerApp::downgradeQuestions(const session::TargetList& targets) const {
  // The caller has already made sure that there is a package.
  const std::string& incoming = state_.latestPackage->version;
  std::string questions;
  for (const session::Target& target : targets) {
    // The dereference further down relies on this being false for a folder without a known
    // version.
    if (!session::isDowngrade(target.previousVersion, incoming)) continue;
    std::string where = platform::pathToText(target.pluginsDir);
    for (const TargetRow& row : state_.targets)
      if (session::samePath(row.target.pluginsDir, target.pluginsDir))
        where = "SketchUp " + std::to_string(row.target.year);
    if (!questions.empty()) questions += '\n';
    questions += session::downgradeQuestion(where, *target.previousVersion, incoming);
  }
  return questions;
}

// Works from Finished only. The package, ticks and picked folders are kept, so another
// installation can start at once.
void InstallerApp::reset() {
  if (!enter(Event::Reset)) return;
  state_.resultLines.clear();
  state_.choosingFolder = false;
}

void InstallerApp::askToClose() {
  if (traits(state_.phase).closeAsks) {
    state_.closeAsked = true;
  } else {
    state_.closing = true;
  }
}

void InstallerApp::confirmClose() {
  state_.closing = true;
}

void InstallerApp::cancelClose() {
  state_.closeAsked = false;
}

void InstallerApp::openPluginsFolder() {
  const auto targets = selectedTargets();
  // Two targets on the finished screen open the choice of folder; two in another phase just open
  // the first.
  if (targets.size() > 1 && state_.phase == FINISHED) {
    state_.choosingFolder = true;
  } else if (!targets.empty()) {
    services_.desktop->openFolder(targets.front().pluginsDir);
  }
}

void InstallerApp::openPluginsFolder(const fs::path& dir) {
  state_.choosingFolder = false;
  services_.desktop->openFolder(dir);
}

void InstallerApp::cancelFolderChoice() {
  state_.choosingFolder = false;
}

void InstallerApp::openHelp() {
  services_.desktop->openUrl(services_.helpDocsUrl);
}

void InstallerApp::openLog() {
  if (const auto file = services_.log.path()) services_.desktop->openFolder(*file);
}

void InstallerApp::finish() {
  if (!downloadFile_ || !services_.discardDownload) return;
  // The worker may still be downloading: stopped first, it cannot make the file again after its removal.
  const auto discard = [this] { services_.discardDownload(*downloadFile_); };
  if (downloadStop_) {
    downloadStop_->stop(discard);
  } else {
    discard();
  }
}

// Clamped, so a fraction of 1.3 shows as a full bar. A failure keeps the bar where it stopped, or
// fills it when the last progress had no fraction.
TaskbarProgress taskbarProgress(const WindowState& state) {
  const float fraction = std::clamp(state.progressFraction.value_or(0.0f), 0.0f, 1.0f);
  if (state.phase == INSTALLING) {
    if (!state.progressFraction) return {TaskbarProgress::Kind::Indeterminate, 0};
    return {TaskbarProgress::Kind::Normal, fraction};
  }
  // Kept until the next installation: the failure is on screen until then.
  if (state.phase == READY && state.installError)
    return {TaskbarProgress::Kind::Error, state.progressFraction ? fraction : 1.0f};
  return {};
}

// Expects to be called regularly, as the time counts from the first call that sees Installing. The
// first call after that phase clears the start, so one installation gives true at most once;
// lasting exactly LONG is enough.
bool InstallationEnd::longOneEnded(Phase phase, std::chrono::steady_clock::time_point now) {
  if (phase == INSTALLING) {
    if (!since_) since_ = now;
    return false;
  }
  const bool ended = since_ && now - *since_ >= LONG;
  since_.reset();
  return ended;
}

// Messages and the close request come before drawing, so this frame already shows their effect.
// While a worker runs, a redraw is asked for every 100 ms, because its messages are only taken in
// here.
void frameUpdate(Ui& ui, InstallerApp& app) {
  app.receiveMessages();
  if (ui.takeCloseRequest()) app.askToClose();
  if (traits(app.state().phase).workerRuns) ui.requestRedrawAfter(std::chrono::milliseconds(100));
  {
    PanelScope header(ui, Panel::Header);
    showHeader(ui, app);
  }
  {
    // Drawn before the central panel, so a press on the start button already shows there in the
    // same frame.
    PanelScope footer(ui, Panel::Footer);
    showFooter(ui, app);
  }
  {
    PanelScope central(ui, Panel::Central);
    showCentralPanel(ui, app);
  }
  showDialogs(ui, app);
  // Last, since a button drawn in this same frame may have set the flag.
  if (app.state().closing) ui.requestClose();
}

}  // namespace vexto::app
