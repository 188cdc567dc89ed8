#include "session/install_worker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "api/download.h"
#include "api/version_client.h"
#include "install/digest.h"
#include "install/install.h"
#include "platform/text.h"
#include "session/texts.h"

namespace vexto::session {

namespace {

constexpr std::string_view PLATFORM_NAME = "windows";
constexpr std::string_view TEMP_DIR_NAME = "vexto-installer";
constexpr float DOWNLOAD_SHARE = 0.8f;
constexpr float VERIFY_FRACTION = 0.85f;
constexpr float INSTALL_SHARE = 0.15f;

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A worker that cannot start leaves the run without its query or installation, and there is no way on.
void spawnWorker(platform::Platform& platform, std::function<void()> work) {
  if (platform.startThread(std::move(work))) return;
  std::fputs("failed to spawn thread\n", stderr);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

Result<api::PackageInfo> queryPackageInfo(std::string_view installId) {
  return api::fetchPackageInfo(api::serviceBaseUrl(platform::systemPlatform()), PLATFORM_NAME, installId);
}

void startVersionQuery(WorkerSender sender, std::string installId, platform::Platform& platform) {
  spawnWorker(platform, [sender = std::move(sender), installId = std::move(installId)] {
    sender.send(VersionResult{queryPackageInfo(installId)});
  });
}

std::filesystem::path downloadPath(const InstallRequest& request, platform::Platform& platform) {
  const std::filesystem::path tempDir = platform::joinPath(platform.temporaryDirectory(), TEMP_DIR_NAME);
  // Only the last component of the service's file name: "sub\x.rbz" and "..\x.rbz" both land in our folder.
  return platform::joinPath(tempDir, text::lastComponent(request.package.fileName, "\\/:"));
}

void discardDownload(const std::filesystem::path& path, platform::Platform& platform) {
  (void)platform.removeFile(path);
}

Result<std::vector<std::string>> runInstallPipeline(const InstallRequest& request,
                                                    platform::Platform& platform,
                                                    std::vector<std::string>* done) {
  const api::PackageInfo& package = request.package;
  const WorkerSender& sender = request.sender;

  // A folder private to the user: in a shared temporary folder another user could swap the package
  // between its check and its installation.
  const std::filesystem::path packagePath = downloadPath(request, platform);
  const std::filesystem::path tempDir = packagePath.parent_path();
  if (auto made = platform::createPrivateDirectories(tempDir); !made)
    return Error{"无法创建临时目录：" + made.error(), made.errorKind()};

  sender.send(Progress{"正在下载 Vexto " + package.version + "…", 0.0f});
  const std::uint64_t total = std::max<std::uint64_t>(package.size, 1);
  const Result<std::uint64_t> received =
      api::downloadPackage(package.downloadUrl, packagePath, package.size, [&](std::uint64_t count) {
        const float share = std::min(static_cast<float>(count) / static_cast<float>(total), 1.0f);
        sender.send(
            Progress{api::downloadProgressText(package.version, count, total), share * DOWNLOAD_SHARE});
      });
  if (!received) return Error{received.error()};
  // Longer than announced: the download stopped as soon as it passed the announced size.
  if (*received != package.size) {
    removeQuietly(packagePath);
    return Error{"安装包大小不对：收到 " + std::to_string(*received) + " 字节，服务器声明 " +
                 std::to_string(package.size) + " 字节。下载可能被中断，请重试。"};
  }

  sender.send(Progress{"正在校验安装包完整性…", VERIFY_FRACTION});
  const Result<std::string> digest = install::fileSha256(platform, packagePath);
  if (!digest) return Error{digest.error()};
  if (*digest != package.sha256) {
    removeQuietly(packagePath);
    return Error{"安装包校验失败，已丢弃。\n服务器声明 sha256：" + package.sha256 + "\n实际下载得到：  " +
                 *digest + "\n请重试；若反复失败请联系我们。"};
  }

  std::vector<std::string> lines;
  const std::size_t count = request.targetDirs.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path& dir = request.targetDirs[i];
    const std::optional<std::string> previous =
        i < request.previousVersions.size() ? request.previousVersions[i] : std::nullopt;
    const float step = INSTALL_SHARE / static_cast<float>(count);
    const float fraction =
        VERIFY_FRACTION + INSTALL_SHARE * static_cast<float>(i) / static_cast<float>(count);
    const std::string line = "正在安装到 " + platform::pathToText(dir) + "…";
    sender.send(Progress{line, fraction});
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
    const Result<install::InstallOutcome> outcome =
        install::installPackage(platform, packagePath, dir, previous, options);
    if (!outcome) {
      if (done) *done = std::move(lines);
      return Error{outcome.error(), outcome.errorKind()};
    }
    lines.push_back(summaryLine(*outcome, package.version));
  }
  removeQuietly(packagePath);
  return lines;
}

void startInstallWorker(InstallRequest request, platform::Platform& platform) {
  spawnWorker(platform, [request = std::move(request), &platform] {
    std::vector<std::string> done;
    Result<std::vector<std::string>> lines = runInstallPipeline(request, platform, &done);
    request.sender.send(InstallResult{std::move(lines), std::move(done)});
  });
}

}  // namespace vexto::session
