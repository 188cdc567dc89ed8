#include "session/install_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include "api/download.h"
#include "api/version_client.h"
#include "detect/detect.h"
#include "install/digest.h"
#include "install/install.h"
#include "platform/text.h"
#include "session/downgrade.h"
#include "session/package_signature.h"
#include "session/texts.h"

namespace vexto::session {

namespace {

constexpr std::string_view PLATFORM_NAME = "windows";
constexpr std::string_view TEMP_DIR_NAME = "vexto-installer";
constexpr float DOWNLOAD_SHARE = 0.8f;
constexpr float VERIFY_FRACTION = 0.85f;
constexpr float INSTALL_SHARE = 0.15f;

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
  const api::PackageInfo& package = request.package;
  const WorkerSender& sender = request.sender;

  // A folder private to the user: in a shared temporary folder another user could swap the package
  // between its check and its installation.
  const std::filesystem::path packagePath = downloadPath(request, files);
  const std::filesystem::path tempDir = packagePath.parent_path();
  if (auto made = files.createPrivateDirectories(tempDir); !made)
    return Error{"无法创建临时目录：" + made.error(), made.errorKind()};
  const std::filesystem::path shownPath = platform::joinPath(tempDir, serviceFileName(package));
  // A name that is no file name fails as it is, in the shown place.
  const bool ownFile = packagePath != shownPath;
  const auto discard = [&] { (void)files.removeFile(packagePath); };
  const auto leave = [&] { leaveUnderItsName(files, packagePath, shownPath); };

  // The signature is read before the package: one that cannot be checked is not downloaded.
  Result<SignatureCheck> signature = SignatureCheck::forDownload(request.vendorKeys, system, package);
  if (!signature) return std::move(signature).takeError();

  sender.send(Progress{"正在下载 Vexto " + package.version + "…", 0.0f});
  const std::uint64_t total = std::max<std::uint64_t>(package.size, 1);
  Result<std::uint64_t> received = api::downloadPackage(
      files, system, threads, package.downloadUrl, packagePath,
      ownFile ? api::DestinationMode::CreateNew : api::DestinationMode::Replace, package.size,
      [&](std::uint64_t count) {
        const float share = std::min(static_cast<float>(count) / static_cast<float>(total), 1.0f);
        sender.send(
            Progress{api::downloadProgressText(package.version, count, total), share * DOWNLOAD_SHARE});
      },
      request.downloadStop.get());
  if (!received) {
    // A download that failed (or was stopped) leaves nothing: a partial package under the package's name
    // would look like a whole one to whoever finds it.
    discard();
    return std::move(received).takeError();
  }
  // Longer than announced: the download stopped as soon as it passed the announced size.
  if (*received != package.size) {
    discard();
    return Error{"安装包大小不对：收到 " + std::to_string(*received) + " 字节，服务器声明 " +
                     std::to_string(package.size) + " 字节。下载可能被中断，请重试。",
                 ErrorKind::Damaged};
  }

  // The digest is taken of the very file each target is installed from, again before every target after
  // the first, so that what is installed is what was checked. The signature rides on the first reading:
  // later ones find the same SHA-256, so the same bytes.
  const auto checkDigest = [&](bool withSignature) -> Result<void> {
    Result<install::FileDigests> digests =
        install::fileDigests(files, packagePath, withSignature && signature->wanted());
    if (!digests) {
      // Not known to be whole: not left where it would pass for the package.
      discard();
      return std::move(digests).takeError();
    }
    if (digests->sha256 != package.sha256) {
      discard();
      return Error{"安装包校验失败，已丢弃。\n服务器声明 sha256：" + package.sha256 + "\n实际下载得到：  " +
                       digests->sha256 + "\n请重试；若反复失败请联系我们。",
                   ErrorKind::Damaged};
    }
    if (withSignature) {
      if (auto signedFacts = signature->check(digests->prehash); !signedFacts) {
        discard();
        return std::move(signedFacts).takeError();
      }
    }
    return {};
  };
  sender.send(Progress{"正在校验安装包完整性…", VERIFY_FRACTION});
  if (Result<void> checked = checkDigest(true); !checked) return std::move(checked).takeError();
  if (request.vendorKeys.empty()) sender.send(Progress{std::string(SIGNATURE_NOT_CHECKED), VERIFY_FRACTION});
  // Asked again right before the first change: a SketchUp started since the start holds what is replaced.
  if (detect::isSketchUpRunning(system)) {
    leave();
    return Error{std::string(QUIT_SKETCHUP_FIRST), ErrorKind::Busy};
  }

  std::vector<std::string> lines;
  const std::size_t count = request.targetDirs.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path& dir = request.targetDirs[i];
    const std::optional<std::string> previous =
        i < request.previousVersions.size() ? request.previousVersions[i] : std::nullopt;
    // What the folder holds now decides, whatever was read when the run was chosen.
    std::optional<std::string> present = detect::readInstalledVersion(files, dir);
    if (!present) present = previous;
    if (!request.allowDowngrade && isDowngrade(present, package.version)) {
      lines.push_back(notDowngradedLine(dir, *present));
      continue;
    }
    const float step = INSTALL_SHARE / static_cast<float>(count);
    const float fraction =
        VERIFY_FRACTION + INSTALL_SHARE * static_cast<float>(i) / static_cast<float>(count);
    const std::string line = "正在安装到 " + platform::pathToText(dir) + "…";
    sender.send(Progress{line, fraction});
    if (i > 0) {
      if (Result<void> checked = checkDigest(false); !checked) {
        if (done) *done = std::move(lines);
        return std::move(checked).takeError();
      }
    }
    install::InstallOptions options;
    if (i < request.handPicked.size() && request.handPicked[i])
      options.pathAdvice = install::PathAdvice::ShorterFolder;
    // The bar moves while the files are written, in steps of a thousandth of the whole.
    int shownSteps = 0;
    options.onWritten = [&](std::uint64_t written, std::uint64_t totalBytes) {
      const float part = std::min(
          static_cast<float>(written) / static_cast<float>(std::max<std::uint64_t>(totalBytes, 1)), 1.0f);
      const int steps = static_cast<int>(part * step * 1000.0f);
      if (steps <= shownSteps) return;
      shownSteps = steps;
      sender.send(Progress{line, fraction + part * step});
    };
    Result<install::InstallOutcome> outcome =
        install::installPackage(files, threads, packagePath, dir, previous, options);
    if (!outcome) {
      leave();
      if (done) *done = std::move(lines);
      return std::move(outcome).takeError();
    }
    lines.push_back(summaryLine(*outcome, package.version));
  }
  discard();
  return lines;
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
