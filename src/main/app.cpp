#include "main/app.h"

#include <ratio>
#include <type_traits>
#include <utility>
#include <variant>

#include "main/screens.h"

namespace vexto::app {

namespace {

__extension__ using U128 = unsigned __int128;

std::string hex(U128 n) {
  if (n == 0) return "0";
  std::string digits;
  while (n != 0) {
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(n & 0xf)]);
    n >>= 4;
  }
  return digits;
}

}  // namespace

std::string installIdAt(std::chrono::system_clock::time_point now) {
  using Period = std::chrono::system_clock::period;
  const auto ticks = now.time_since_epoch().count();
  U128 nanoseconds = 0;
  if (ticks > 0) {
    // Exact in 128 bits whatever the clock's tick length (100 ns on Windows, 1 ns on Linux).
    using ToNano = std::ratio_divide<Period, std::nano>;
    nanoseconds = static_cast<U128>(ticks) * static_cast<U128>(ToNano::num) / static_cast<U128>(ToNano::den);
  }
  return "ins-" + hex(nanoseconds);
}

std::string makeInstallId() {
  return installIdAt(std::chrono::system_clock::now());
}

InstallerApp createApp(AppServices services) {
  if (services.installCjkFont) services.installCjkFont();
  auto [tx, rx] = makeChannel<WorkerMessage>();
  InstallerApp app(std::move(rx), std::move(tx));
  app.installId = makeInstallId();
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

std::vector<fs::path> selectedTargetDirs(const InstallerApp& app) {
  std::vector<fs::path> dirs;
  for (const auto& row : app.targets) {
    if (row.selected) dirs.push_back(row.target.pluginsDir);
  }
  dirs.insert(dirs.end(), app.manualDirs.begin(), app.manualDirs.end());
  return dirs;
}

void startInstallation(InstallerApp& app) {
  if (!app.latestPackage) return;
  api::PackageInfo package = *app.latestPackage;
  std::vector<fs::path> dirs = selectedTargetDirs(app);
  if (dirs.empty()) return;
  app.phase = InstallPhase::Installing;
  app.resultLines.clear();
  app.installError.reset();
  app.progressText = "准备下载…";
  app.progressFraction = 0.0f;
  std::vector<std::optional<std::string>> previous;
  for (const auto& row : app.targets) {
    if (row.selected) previous.push_back(row.target.installedVersion);
  }
  previous.resize(dirs.size());  // hand-picked folders are never probed
  app.services.startInstallWorker(
      InstallRequest{app.workerTx, std::move(package), std::move(dirs), std::move(previous)});
}

bool samePath(const fs::path& a, const fs::path& b) {
  auto next = [](fs::path::const_iterator it, fs::path::const_iterator end) {
    while (it != end && it->empty()) ++it;
    return it;
  };
  auto ia = next(a.begin(), a.end());
  auto ib = next(b.begin(), b.end());
  while (ia != a.end() && ib != b.end()) {
    if (*ia != *ib) return false;
    ia = next(++ia, a.end());
    ib = next(++ib, b.end());
  }
  return ia == a.end() && ib == b.end();
}

}  // namespace vexto::app
