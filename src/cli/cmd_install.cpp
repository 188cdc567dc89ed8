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
  const auto failed = [json](std::string_view message, ErrorKind kind = ErrorKind::Other) {
    return fail(message, json, ErrorForm::Event, kind);
  };

  std::vector<detect::InstallTarget> detected;
  if (!parsed->has("--no-detected")) detected = detect::detectInstallTargets(files, system);
  std::vector<std::filesystem::path> picked;
  std::vector<std::optional<std::string>> pickedVersions;
  for (const std::string& folder : parsed->all("--to")) {
    picked.push_back(detect::pluginsDirFromPickedFolder(files, platform::pathFromText(folder)));
    // A folder named by hand says what it holds too, so that its summary line is true.
    pickedVersions.push_back(detect::readInstalledVersion(files, picked.back()));
  }
  session::TargetList targets = session::targetList(detected, picked, pickedVersions);
  // Nothing to install into because the user's folders cannot be found: said as such.
  if (targets.empty() && !parsed->has("--no-detected")) {
    if (const auto problem = detect::appDataProblem(system)) return failed(*problem);
  }
  const bool running = detect::isSketchUpRunning(system);
  if (const auto blocker = session::startBlocker(targets, running))
    return failed(*blocker, targets.empty() ? ErrorKind::Other : ErrorKind::Running);

  const Result<api::PackageInfo> info =
      session::queryPackageInfo(system, threads, session::makeInstallId(threads));
  if (!info) return failed(info.error(), info.errorKind());
  logLine("版本服务：Vexto " + info->version + "，" + info->fileName + "，" + std::to_string(info->size) +
          " 字节，sha256 " + info->sha256 + "，" + info->downloadUrl);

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
  session::StepLog steps(runLog());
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
    view.tick();
    while (auto message = receiver.tryReceive()) batch.push_back(std::move(*message));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (const auto* progress = std::get_if<session::Progress>(&batch[i])) {
        steps.note(*progress);
        const bool newest = i + 1 == batch.size() || !std::holds_alternative<session::Progress>(batch[i + 1]);
        view.show(*progress, newest);
      } else if (const auto* result = std::get_if<session::InstallResult>(&batch[i])) {
        view.finish();
        for (const std::string& line : result->lines ? *result->lines : result->done) logLine(line);
        if (!result->lines) {
          // The folders installed before the failure stay installed: say which.
          if (json) {
            writeJsonOut(
                jsonLine({{"event", "error"}, {"message", result->lines.error()}, {"done", result->done}}));
            return exitStatusOf(result->lines.errorKind());
          }
          if (!result->done.empty()) {
            std::string text = "已完成：\n";
            for (const std::string& line : result->done) text += line + "\n";
            writeOut(text);
          }
          return failed(result->lines.error(), result->lines.errorKind());
        }
        if (json) {
          writeJsonOut(jsonLine({{"event", "result"}, {"lines", *result->lines}}));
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
