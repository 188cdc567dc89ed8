#include "session/install_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include "api/version_client.h"
#include "platform/text.h"

namespace vexto::session {

namespace {

constexpr std::string_view PLATFORM_NAME = "windows";
constexpr std::string_view TEMP_DIR_NAME = "vexto-installer";

// Only the last component of the service's file name: "sub\\x.rbz" and "..\\x.rbz" both land in our folder.
std::string_view serviceFileName(const api::PackageInfo& package) {
  return text::lastComponent(package.fileName, "\\/:");
}

// Where a left package goes: under the name the service gave it, where a user looks for it. It replaces
// what an earlier run left there; no run works on that name.
void leaveUnderItsName(platform::FileSystem& files, const std::filesystem::path& ours,
                       const std::filesystem::path& shown) {
  if (ours == shown || files.pathKind(ours) != platform::PathKind::File) return;
  if (files.pathKind(shown) == platform::PathKind::File) (void)files.removeFile(shown);
  (void)files.renamePath(ours, shown);
}

// A worker that cannot start leaves the run without its query or installation, and there is no way on.
void spawnWorker(platform::System& system, platform::Threads& threads, std::function<void()> work) {
  if (threads.startThread(std::move(work))) return;
  system.endProcess(EXIT_FAILURE, "failed to spawn thread");
}

}  // namespace

Result<api::PackageInfo> queryPackageInfo(platform::System& system, platform::Threads& threads,
                                          std::string_view installId) {
  return api::fetchPackageInfo(system, threads, api::serviceBaseUrl(system), PLATFORM_NAME, installId);
}

void startVersionQuery(WorkerSender sender, std::string installId, platform::System& system,
                       platform::Threads& threads) {
  spawnWorker(system, threads,
              [sender = std::move(sender), installId = std::move(installId), &system, &threads] {
                sender.send(VersionResult{queryPackageInfo(system, threads, installId)});
              });
}

std::string runUniqueDownloadName() {
  std::random_device random;
  const std::uint64_t tag =
      (static_cast<std::uint64_t>(random()) << 32) ^ random() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
  return std::string("download-") + hex + ".part";
}

std::filesystem::path downloadPath(const InstallRequest& request, platform::FileSystem& files) {
  const std::filesystem::path tempDir = platform::joinPath(files.temporaryDirectory(), TEMP_DIR_NAME);
  const std::string_view fileName = serviceFileName(request.package);
  const bool nameable = !fileName.empty() && fileName != "." && fileName != "..";
  return platform::joinPath(tempDir, nameable ? std::string_view(request.downloadName) : fileName);
}

void discardDownload(const std::filesystem::path& path, platform::FileSystem& files) {
  (void)files.removeFile(path);
}

Result<std::vector<std::string>> runInstallPipeline(const InstallRequest& request,
                                                    platform::FileSystem& files, platform::System& system,
                                                    platform::Threads& threads,
                                                    std::vector<std::string>* done) {
  // A folder private to the user: in a shared temporary folder another user could swap the package
  // between its check and its installation.
  const std::filesystem::path packagePath = downloadPath(request, files);
  const std::filesystem::path tempDir = packagePath.parent_path();
  if (auto made = files.createPrivateDirectories(tempDir); !made)
    return std::move(made).takeError().after("无法创建临时目录：");
  const std::filesystem::path shownPath = platform::joinPath(tempDir, serviceFileName(request.package));
  // A name that is no file name fails as it is, in the shown place.
  const bool ownFile = packagePath != shownPath;
  const ProgressSink progress = [&request](Progress p) { request.sender.send(std::move(p)); };

  Result<PackageFile> package =
      obtainVerifiedPackage(files, system, threads, request.package, request.vendorKeys,
                            {packagePath, !ownFile, request.downloadStop.get()}, progress);
  if (!package) return std::move(package).takeError();
  std::vector<InstalledTarget> installed;
  Result<std::vector<InstalledTarget>> outcome = installPackageFile(
      files, system, threads,
      {std::move(*package), request.targets, progress, request.rules, request.allowDowngrade}, &installed);
  const auto lines = [](const std::vector<InstalledTarget>& targets) {
    std::vector<std::string> summaries;
    for (const InstalledTarget& target : targets) summaries.push_back(target.summary);
    return summaries;
  };
  if (!outcome) {
    // Checked, so kept where the user finds it; one that failed its check again is gone already.
    leaveUnderItsName(files, packagePath, shownPath);
    if (done) *done = lines(installed);
    return std::move(outcome).takeError();
  }
  (void)files.removeFile(packagePath);
  return lines(*outcome);
}

void startInstallWorker(InstallRequest request, platform::FileSystem& files, platform::System& system,
                        platform::Threads& threads) {
  spawnWorker(system, threads, [request = std::move(request), &files, &system, &threads] {
    std::vector<std::string> done;
    Result<std::vector<std::string>> lines = runInstallPipeline(request, files, system, threads, &done);
    request.sender.send(InstallResult{std::move(lines), std::move(done)});
  });
}

}  // namespace vexto::session
