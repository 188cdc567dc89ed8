// install-file and check: a local package into one Plugins folder, or examined without writing anything.
#include <string>

#include "cli/cli.h"
#include "cli/output.h"
#include "detect/detect.h"
#include "install/install.h"
#include "install/package.h"
#include "platform/platform.h"
#include "session/downgrade.h"
#include "session/package_signature.h"
#include "session/texts.h"

namespace vexto::cli {

namespace {

std::optional<std::filesystem::path> signatureOption(const ParsedArgs& parsed) {
  const auto file = parsed.value("--signature");
  if (!file) return std::nullopt;
  return platform::pathFromText(*file);
}

}  // namespace

int runInstallFile(const Args& args, platform::FileSystem& files, platform::System& system,
                   platform::Threads& threads, const session::VendorKeys& keys) {
  auto parsed =
      parseArgs(args, {"--plugins-dir", "--previous", "--signature"}, {"--allow-downgrade", "--json"}, 1);
  if (!parsed) return usageError(parsed.error());
  if (parsed->positional.empty()) return usageError("install-file 需要安装包路径");
  const auto dir = parsed->value("--plugins-dir");
  if (!dir) return usageError("install-file 需要 --plugins-dir DIR");
  const bool json = parsed->has("--json");
  if (detect::isSketchUpRunning(system)) return fail(session::QUIT_SKETCHUP_FIRST, json);
  const std::filesystem::path package = platform::pathFromText(parsed->positional[0]);
  const std::filesystem::path pluginsDir = platform::pathFromText(*dir);
  const auto signedFacts = session::verifyLocalPackage(keys, files, package, signatureOption(*parsed));
  if (!signedFacts) return fail(signedFacts.error(), json);
  // The signed version is the package's; an unsigned package's is not known, so nothing to compare.
  if (*signedFacts && !parsed->has("--allow-downgrade")) {
    const std::optional<std::string> present = detect::readInstalledVersion(files, pluginsDir);
    if (session::isDowngrade(present, (*signedFacts)->version))
      return fail(session::notDowngradedLine(pluginsDir, *present), json);
  }
  const auto outcome =
      install::installPackage(files, threads, package, pluginsDir, parsed->value("--previous"));
  if (!outcome) return fail(outcome.error(), json);
  if (json) {
    writeOut(jsonLine({{"pluginsDir", platform::pathToText(outcome->pluginsDir)},
                       {"previousVersion", optionalJson(outcome->previousVersion)},
                       {"filesWritten", outcome->filesWritten},
                       {"alsoWritten", outcome->alsoWritten}}));
  } else {
    const auto version = *signedFacts ? std::optional<std::string>((*signedFacts)->version) : std::nullopt;
    writeOut(session::summaryLine(*outcome, version) + "\n");
  }
  return EXIT_OK;
}

int runCheck(const Args& args, platform::FileSystem& files, const session::VendorKeys& keys) {
  auto parsed = parseArgs(args, {"--plugins-dir", "--signature"}, {"--json"}, 1);
  if (!parsed) return usageError(parsed.error());
  if (parsed->positional.empty()) return usageError("check 需要安装包路径");
  const bool json = parsed->has("--json");
  const std::filesystem::path package = platform::pathFromText(parsed->positional[0]);
  const auto signedFacts = session::verifyLocalPackage(keys, files, package, signatureOption(*parsed));
  if (!signedFacts) return fail(signedFacts.error(), json);
  auto archive = install::openPackage(files, package);
  if (!archive) return fail(archive.error(), json);
  const auto scan = install::scanPackage(*archive);
  if (!scan) return fail(scan.error(), json);
  if (auto data = install::verifyPackageData(*archive); !data) return fail(data.error(), json);
  const auto dir = parsed->value("--plugins-dir");
  if (dir) {
    const auto fits = install::checkInstallPathLength(platform::pathFromText(*dir), *scan);
    if (!fits) return fail(fits.error(), json);
  }
  if (json) {
    Json signature = nullptr;
    if (*signedFacts) signature = {{"file", (*signedFacts)->file}, {"version", (*signedFacts)->version}};
    writeOut(jsonLine({{"longestEntryPathChars", scan->longestEntryPathChars},
                       {"alsoWritten", scan->extraNames},
                       {"signature", signature}}));
  } else {
    std::string line =
        "安装包检查通过：包内最长相对路径 " + std::to_string(scan->longestEntryPathChars) + " 字符";
    if (dir) line += "，可装入 " + platform::pathToText(platform::pathFromText(*dir));
    line += session::alsoWrittenText(scan->extraNames);
    line += *signedFacts ? "；发行方签名有效（版本 " + (*signedFacts)->version + "）"
                         : std::string(session::SIGNATURE_NOT_CHECKED);
    writeOut(line + "\n");
  }
  return EXIT_OK;
}

}  // namespace vexto::cli
