// install-file and check: a local package into one Plugins folder, or examined without writing anything.
#include <string>

#include "cli/cli.h"
#include "cli/output.h"
#include "platform/platform.h"
#include "session/pipeline.h"
#include "session/texts.h"

namespace vexto::cli {

int runInstallFile(const Args& args, platform::FileSystem& files, platform::System& system,
                   platform::Threads& threads, const std::vector<session::PackageRule>& rules) {
  auto parsed = parseArgs(args, {"--plugins-dir", "--previous"}, {"--json"}, 1);
  if (!parsed) return usageError(parsed.error());
  if (parsed->positional.empty()) return usageError("install-file 需要安装包路径");
  const auto dir = parsed->value("--plugins-dir");
  if (!dir) return usageError("install-file 需要 --plugins-dir DIR");
  const bool json = parsed->has("--json");
  const session::FileInstall request{
      {platform::pathFromText(parsed->positional[0]), std::nullopt},
      {{platform::pathFromText(*dir), session::TargetScope::Named, parsed->value("--previous")}},
      {},
      rules};
  const auto installed = session::installPackageFile(files, system, threads, request);
  if (!installed) return fail(installed.error(), json);
  const session::InstalledTarget& target = installed->front();
  if (json) {
    writeOut(jsonLine({{"pluginsDir", platform::pathToText(target.outcome.pluginsDir)},
                       {"previousVersion", optionalJson(target.outcome.previousVersion)},
                       {"filesWritten", target.outcome.filesWritten},
                       {"alsoWritten", target.outcome.alsoWritten}}));
  } else {
    writeOut(target.summary + "\n");
  }
  return EXIT_OK;
}

int runCheck(const Args& args, platform::FileSystem& files, const std::vector<session::PackageRule>& rules) {
  auto parsed = parseArgs(args, {"--plugins-dir"}, {"--json"}, 1);
  if (!parsed) return usageError(parsed.error());
  if (parsed->positional.empty()) return usageError("check 需要安装包路径");
  const bool json = parsed->has("--json");
  std::optional<std::filesystem::path> dir;
  if (const auto given = parsed->value("--plugins-dir")) dir = platform::pathFromText(*given);
  const auto checked =
      session::checkPackageFile(files, platform::pathFromText(parsed->positional[0]), dir, rules);
  if (!checked) return fail(checked.error(), json);
  if (json) {
    writeOut(jsonLine(
        {{"longestEntryPathChars", checked->longestEntryPathChars}, {"alsoWritten", checked->alsoWritten}}));
  } else {
    std::string line =
        "安装包检查通过：包内最长相对路径 " + std::to_string(checked->longestEntryPathChars) + " 字符";
    if (dir) line += "，可装入 " + platform::pathToText(*dir);
    line += session::alsoWrittenText(checked->alsoWritten);
    writeOut(line + "\n");
  }
  return EXIT_OK;
}

}  // namespace vexto::cli
