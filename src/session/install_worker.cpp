#include "session/install_worker.h"

#include <algorithm>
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

// A package that cannot be removed only stays behind in our own temporary folder.
void removeQuietly(platform::Platform& platform, const std::filesystem::path& path) {
  platform.removeFile(path);
}

// A worker that cannot start leaves the run without its query or installation, and there is no way on.
void spawnWorker(platform::Platform& platform, std::function<void()> work) {
  if (platform.startThread(std::move(work))) return;
  platform.endProcess(EXIT_FAILURE, "failed to spawn thread");
}

}  // namespace

Result<api::PackageInfo> queryPackageInfo(platform::Platform& platform, std::string_view installId) {
  return api::fetchPackageInfo(api::serviceBaseUrl(platform), PLATFORM_NAME, installId);
}

void startVersionQuery(WorkerSender sender, std::string installId, platform::Platform& platform) {
  spawnWorker(platform, [sender = std::move(sender), installId = std::move(installId), &platform] {
    sender.send(VersionResult{queryPackageInfo(platform, installId)});
  });
}

Result<std::vector<std::string>> runInstallPipeline(const InstallRequest& request,
                                                    platform::Platform& platform) {
  const api::PackageInfo& package = request.package;
  const WorkerSender& sender = request.sender;

  // A folder private to the user: in a shared temporary folder another user could swap the package
  // between its check and its installation.
  const std::filesystem::path tempDir = platform::joinPath(platform.temporaryDirectory(), TEMP_DIR_NAME);
  if (auto made = platform.createPrivateDirectories(tempDir); !made)
    return Error{"无法创建临时目录：" + made.error(), made.errorKind()};
  // Only the last component of the service's file name: "sub\x.rbz" and "..\x.rbz" both land in our folder.
  const std::filesystem::path packagePath =
      platform::joinPath(tempDir, text::lastComponent(package.fileName, "\\/:"));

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
    removeQuietly(platform, packagePath);
    return Error{"安装包大小不对：收到 " + std::to_string(*received) + " 字节，服务器声明 " +
                 std::to_string(package.size) + " 字节。下载可能被中断，请重试。"};
  }

  sender.send(Progress{"正在校验安装包完整性…", VERIFY_FRACTION});
  const Result<std::string> digest = install::fileSha256(platform, packagePath);
  if (!digest) return Error{digest.error()};
  if (*digest != package.sha256) {
    removeQuietly(platform, packagePath);
    return Error{"安装包校验失败，已丢弃。\n服务器声明 sha256：" + package.sha256 + "\n实际下载得到：  " +
                 *digest + "\n请重试；若反复失败请联系我们。"};
  }

  std::vector<std::string> lines;
  const std::size_t count = request.targetDirs.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path& dir = request.targetDirs[i];
    const std::optional<std::string> previous =
        i < request.previousVersions.size() ? request.previousVersions[i] : std::nullopt;
    const float fraction =
        VERIFY_FRACTION + INSTALL_SHARE * static_cast<float>(i) / static_cast<float>(count);
    sender.send(Progress{"正在安装到 " + platform::pathToText(dir) + "…", fraction});
    const Result<install::InstallOutcome> outcome =
        install::installPackage(platform, packagePath, dir, previous);
    if (!outcome) return Error{outcome.error()};
    lines.push_back(summaryLine(*outcome, package.version));
  }
  removeQuietly(platform, packagePath);
  return lines;
}

void startInstallWorker(InstallRequest request, platform::Platform& platform) {
  spawnWorker(platform, [request = std::move(request), &platform] {
    Result<std::vector<std::string>> lines = runInstallPipeline(request, platform);
    request.sender.send(InstallResult{std::move(lines)});
  });
}

}  // namespace vexto::session
