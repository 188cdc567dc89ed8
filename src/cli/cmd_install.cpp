// install: the whole installation as the window does it, into the detected and the named Plugins folders.
#include <chrono>
#include <memory>
#include <optional>

#include "api/download.h"
#include "cli/cli.h"
#include "cli/output.h"
#include "cli/progress_view.h"
#include "detect/detect.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "session/install_id.h"
#include "session/install_worker.h"
#include "session/targets.h"
#include "session/texts.h"

namespace vexto::cli {

namespace {

using namespace std::chrono_literals;

// After Ctrl+C the run ends once its worker says so, or after this long at the latest, as the window does
// when it is closed.
constexpr auto INTERRUPT_GRACE = 2s;
constexpr std::string_view INTERRUPTED = "安装已中断";

}  // namespace

int runInstall(const Args& args, platform::FileSystem& files, platform::System& system,
               platform::Threads& threads, const session::VendorKeys& keys) {
  const Result<ParsedArgs> parsed =
      parseArgs(args, {"--to"}, {"--no-detected", "--allow-downgrade", "--json"}, 0);
  if (!parsed) return usageError(parsed.error());
  const bool json = parsed->has("--json");
  const auto failed = [json](std::string_view message) { return fail(message, json, ErrorForm::Event); };

  std::vector<detect::InstallTarget> detected;
  if (!parsed->has("--no-detected")) detected = detect::detectInstallTargets(files, system);
  std::vector<std::filesystem::path> picked;
  for (const std::string& folder : parsed->all("--to"))
    picked.push_back(detect::pluginsDirFromPickedFolder(files, platform::pathFromText(folder)));
  session::TargetList targets = session::targetList(detected, picked);
  if (const auto blocker = session::startBlocker(targets, detect::isSketchUpRunning(system)))
    return failed(*blocker);

  const Result<api::PackageInfo> info =
      session::queryPackageInfo(system, threads, session::makeInstallId(threads));
  if (!info) return failed(info.error());

  auto [sender, receiver] = session::makeChannel<session::WorkerMessage>();
  session::InstallRequest request{sender, *info, std::move(targets)};
  request.allowDowngrade = parsed->has("--allow-downgrade");
  request.vendorKeys = keys;
  const std::shared_ptr<api::DownloadStop> stop = request.downloadStop =
      std::make_shared<api::DownloadStop>();
  const std::filesystem::path download = session::downloadPath(request, files);
  // From here on Ctrl+C stops the download and takes its partial file away instead of leaving it.
  platform::noteInterrupts();
  session::startInstallWorker(std::move(request), files, system, threads);
  ProgressView view(json);
  std::optional<std::chrono::steady_clock::time_point> endBy;
  for (;;) {
    if (!endBy && platform::interruptRequested()) {
      stop->stop([&] { session::discardDownload(download, files); });
      endBy = threads.now() + INTERRUPT_GRACE;
    }
    if (endBy && threads.now() >= *endBy) {
      // The worker is still inside a step that cannot be stopped: ended as a kill would end it, which the
      // next run's recovery finishes or undoes.
      view.finish();
      platform::exitImmediately(failed(INTERRUPTED));
    }
    // Asleep until the worker says something, or a moment to look for Ctrl+C; then whatever else has piled
    // up is one batch.
    std::vector<session::WorkerMessage> batch;
    if (auto first = receiver.receiveFor(200ms)) batch.push_back(std::move(*first));
    while (auto message = receiver.tryReceive()) batch.push_back(std::move(*message));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (const auto* progress = std::get_if<session::Progress>(&batch[i])) {
        const bool newest = i + 1 == batch.size() || !std::holds_alternative<session::Progress>(batch[i + 1]);
        view.show(*progress, newest);
      } else if (const auto* result = std::get_if<session::InstallResult>(&batch[i])) {
        view.finish();
        if (!result->lines) {
          // The folders installed before the failure stay installed: say which.
          if (json) {
            writeOut(
                jsonLine({{"event", "error"}, {"message", result->lines.error()}, {"done", result->done}}));
            return EXIT_FAILED;
          }
          if (!result->done.empty()) {
            std::string text = "已完成：\n";
            for (const std::string& line : result->done) text += line + "\n";
            writeOut(text);
          }
          return failed(result->lines.error());
        }
        if (json) {
          writeOut(jsonLine({{"event", "result"}, {"lines", *result->lines}}));
        } else {
          std::string text;
          for (const std::string& line : *result->lines) text += line + "\n";
          writeOut(text);
        }
        return EXIT_OK;
      }
    }
  }
}

}  // namespace vexto::cli
