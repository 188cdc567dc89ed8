// install-file and check: a local package into one Plugins folder, or examined without writing anything.
#include <string>

#include "cli/cli.h"
#include "cli/output.h"
#include "detect/detect.h"
#include "install/install.h"
#include "install/package.h"
#include "platform/platform.h"
#include "session/texts.h"

namespace vexto::cli {

int runInstallFile(const Args& args, platform::FileSystem& files, platform::System& system,
                   platform::Threads& threads) {
  auto parsed = parseArgs(args, {"--plugins-dir", "--previous"}, {"--json"}, 1);
  if (!parsed) return usageError(parsed.error());
  if (parsed->positional.empty()) return usageError("install-file 需要安装包路径");
  const auto dir = parsed->value("--plugins-dir");
  if (!dir) return usageError("install-file 需要 --plugins-dir DIR");
  const bool json = parsed->has("--json");
  if (detect::isSketchUpRunning(system)) return fail(session::QUIT_SKETCHUP_FIRST, json);
  const auto outcome = install::installPackage(files, threads, platform::pathFromText(parsed->positional[0]),
                                               platform::pathFromText(*dir), parsed->value("--previous"));
  if (!outcome) return fail(outcome.error(), json);
  if (json) {
    writeOut(jsonLine({{"pluginsDir", platform::pathToText(outcome->pluginsDir)},
                       {"previousVersion", optionalJson(outcome->previousVersion)},
                       {"filesWritten", outcome->filesWritten},
                       {"alsoWritten", outcome->alsoWritten}}));
  } else {
    writeOut(session::summaryLine(*outcome, std::nullopt) + "\n");
  }
  return EXIT_OK;
}

int runCheck(const Args& args, platform::FileSystem& files) {
  auto parsed = parseArgs(args, {"--plugins-dir"}, {"--json"}, 1);
  if (!parsed) return usageError(parsed.error());
  if (parsed->positional.empty()) return usageError("check 需要安装包路径");
  const bool json = parsed->has("--json");
  auto archive = install::openPackage(files, platform::pathFromText(parsed->positional[0]));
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
    writeOut(jsonLine(
        {{"longestEntryPathChars", scan->longestEntryPathChars}, {"alsoWritten", scan->extraNames}}));
  } else {
    std::string line =
        "安装包检查通过：包内最长相对路径 " + std::to_string(scan->longestEntryPathChars) + " 字符";
    if (dir) line += "，可装入 " + platform::pathToText(platform::pathFromText(*dir));
    line += session::alsoWrittenText(scan->extraNames);
    writeOut(line + "\n");
  }
  return EXIT_OK;
}

}  // namespace vexto::cli
