#include "session/pipeline.h"

#include <algorithm>
#include <utility>

#include "detect/detect.h"
#include "install/digest.h"
#include "install/package.h"
#include "platform/text.h"
#include "session/downgrade.h"
#include "session/texts.h"

namespace vexto::session {

namespace {

// The share of the bar: the download up to 0.8, the check at 0.85, the targets after it.
constexpr float DOWNLOAD_SHARE = 0.8f;
constexpr float VERIFY_FRACTION = 0.85f;
constexpr float INSTALL_SHARE = 0.15f;

void report(const ProgressSink& progress, std::string text, std::optional<float> fraction) {
  if (progress) progress(Progress{std::move(text), fraction});
}

Status applyRules(platform::FileSystem& files, const std::filesystem::path& package,
                  const std::vector<PackageRule>& rules) {
  for (const PackageRule& rule : rules)
    if (Status passed = rule(files, package); !passed) return passed;
  return {};
}

// A folder given by hand is to be shorter; a detected one lies under the user's profile, whose name is to
// blame only when it is long.
install::PathAdvice pathAdvice(const Target& target) {
  if (target.scope != TargetScope::Detected) return install::PathAdvice::ShorterFolder;
  constexpr std::size_t LONG_USER_NAME = 10;
  std::string previous;
  for (const std::filesystem::path& part : target.pluginsDir) {
    const std::string name = platform::pathToText(part);
    if (text::toLowerAscii(name) == "appdata")
      return text::charCount(previous) > LONG_USER_NAME ? install::PathAdvice::ShorterUserName
                                                        : install::PathAdvice::LongUserFolder;
    previous = name;
  }
  return install::PathAdvice::LongUserFolder;
}

}  // namespace

Result<PackageFile> obtainVerifiedPackage(platform::FileSystem& files, platform::System& system,
                                          platform::Threads& threads, const api::PackageInfo& package,
                                          const VendorKeys& keys, const Download& download,
                                          const ProgressSink& progress) {
  const std::filesystem::path destination = download.destination;
  const auto discard = [&files, destination] { (void)files.removeFile(destination); };
  // The signature is read before the package: one that cannot be checked is not downloaded.
  Result<SignatureCheck> signature = SignatureCheck::forDownload(keys, system, threads, package);
  if (!signature) return std::move(signature).takeError();

  report(progress, "正在下载 Vexto " + package.version + "…", 0.0f);
  const std::uint64_t total = std::max<std::uint64_t>(package.size, 1);
  Result<std::uint64_t> received = api::downloadPackage(
      files, system, threads, package.downloadUrl, destination,
      download.replaceDestination ? api::DestinationMode::Replace : api::DestinationMode::CreateNew,
      package.size,
      [&](std::uint64_t count) {
        const float share = std::min(static_cast<float>(count) / static_cast<float>(total), 1.0f);
        report(progress, api::downloadProgressText(package.version, count, total), share * DOWNLOAD_SHARE);
      },
      download.stop);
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
  const auto checkDigest = [&files, destination, expected = package.sha256,
                            discard](const SignatureCheck* signed_) -> Status {
    Result<install::FileDigests> digests =
        install::fileDigests(files, destination, signed_ != nullptr && signed_->wanted());
    if (!digests) {
      // Not known to be whole: not left where it would pass for the package.
      discard();
      return std::move(digests).takeError();
    }
    if (digests->sha256 != expected) {
      discard();
      return Error{"安装包校验失败，已丢弃。\n服务器声明 sha256：" + expected + "\n实际下载得到：  " +
                       digests->sha256 + "\n请重试；若反复失败请联系我们。",
                   ErrorKind::Damaged};
    }
    if (signed_) {
      if (auto facts = signed_->check(digests->prehash); !facts) {
        discard();
        return std::move(facts).takeError();
      }
    }
    return {};
  };
  report(progress, "正在校验安装包完整性…", VERIFY_FRACTION);
  if (Status checked = checkDigest(&*signature); !checked) return std::move(checked).takeError();
  if (!signature->wanted()) report(progress, std::string(SIGNATURE_NOT_CHECKED), VERIFY_FRACTION);
  return PackageFile{destination, package.version, [checkDigest] { return checkDigest(nullptr); },
                     signature->wanted()};
}

Result<PackageFile> openLocalPackage(platform::FileSystem& files, const VendorKeys& keys,
                                     const std::filesystem::path& path,
                                     const std::optional<std::filesystem::path>& signatureFile) {
  auto signedFacts = verifyLocalPackage(keys, files, path, signatureFile);
  if (!signedFacts) return std::move(signedFacts).takeError();
  if (!*signedFacts) return PackageFile{path, std::nullopt};
  return PackageFile{path, (*signedFacts)->version, {}, true};
}

Result<std::vector<InstalledTarget>> installPackageFile(platform::FileSystem& files, platform::System& system,
                                                        platform::Threads& threads,
                                                        const FileInstall& request,
                                                        std::vector<InstalledTarget>* done) {
  const PackageFile& package = request.package;
  // Asked right before the first change: a SketchUp started since the start holds what is replaced.
  if (detect::isSketchUpRunning(system)) return Error{std::string(QUIT_SKETCHUP_FIRST), ErrorKind::Running};
  if (Status passed = applyRules(files, package.path, request.rules); !passed)
    return std::move(passed).takeError();

  std::vector<InstalledTarget> installed;
  const auto failed = [&](Error error) -> Result<std::vector<InstalledTarget>> {
    if (done) *done = std::move(installed);
    return error;
  };
  const std::size_t count = request.targets.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Target& target = request.targets[i];
    const float step = INSTALL_SHARE / static_cast<float>(count);
    const float fraction =
        VERIFY_FRACTION + INSTALL_SHARE * static_cast<float>(i) / static_cast<float>(count);
    if (package.version && !request.allowDowngrade) {
      // What the folder holds now decides, whatever was read when the run was chosen.
      std::optional<std::string> present = detect::readInstalledVersion(files, target.pluginsDir);
      if (!present) present = target.previousVersion;
      if (isDowngrade(present, *package.version)) {
        installed.push_back({std::nullopt, notDowngradedLine(target.pluginsDir, *present)});
        continue;
      }
    }
    const std::string line = "正在安装到 " + platform::pathToText(target.pluginsDir) + "…";
    report(request.progress, line, fraction);
    if (i > 0 && package.recheck) {
      if (Status checked = package.recheck(); !checked) return failed(std::move(checked).takeError());
    }
    install::InstallOptions options;
    options.pathAdvice = pathAdvice(target);
    // The bar moves while the files are written, in steps of a thousandth of the whole.
    int shownSteps = 0;
    if (request.progress) {
      options.onWritten = [&](std::uint64_t written, std::uint64_t totalBytes) {
        const float part = std::min(
            static_cast<float>(written) / static_cast<float>(std::max<std::uint64_t>(totalBytes, 1)), 1.0f);
        const int steps = static_cast<int>(part * step * 1000.0f);
        if (steps <= shownSteps) return;
        shownSteps = steps;
        report(request.progress, line, fraction + part * step);
      };
    }
    Result<install::InstallOutcome> outcome = install::installPackage(
        files, threads, package.path, target.pluginsDir, target.previousVersion, options);
    if (!outcome) return failed(std::move(outcome).takeError());
    std::string summary = summaryLine(*outcome, package.version);
    installed.push_back({std::move(*outcome), std::move(summary)});
  }
  return installed;
}

Result<PackageCheck> checkPackageFile(platform::FileSystem& files, const PackageFile& package,
                                      const std::optional<std::filesystem::path>& pluginsDir,
                                      const std::vector<PackageRule>& rules) {
  if (Status passed = applyRules(files, package.path, rules); !passed) return std::move(passed).takeError();
  auto archive = install::openPackage(files, package.path);
  if (!archive) return std::move(archive).takeError();
  auto scan = install::scanPackage(*archive);
  if (!scan) return std::move(scan).takeError();
  if (auto data = install::verifyPackageData(*archive); !data) return std::move(data).takeError();
  if (pluginsDir) {
    if (auto fits = install::checkInstallPathLength(*pluginsDir, *scan); !fits)
      return std::move(fits).takeError();
  }
  return PackageCheck{scan->longestEntryPathChars, scan->extraNames};
}

}  // namespace vexto::session
