// detect: the SketchUp versions found, newest first, with their Plugins folders and the Vexto already there.
#include <string>

#include "cli/cli.h"
#include "cli/output.h"
#include "detect/detect.h"
#include "platform/platform.h"

namespace vexto::cli {

// Runs detection once and asks once whether SketchUp is running, logs each target found, then
// prints the findings as one JSON object or as text. Wrong arguments return before anything is
// looked up. The log lines are written before the output form is chosen, so both forms leave the
// same record. Finding no target still returns EXIT_OK, so a script has to look at the target
// list, not at the exit status.
int runDetect(const Args& args, platform::FileSystem& files, platform::System& system) {
  const Result<ParsedArgs> parsed = parseArgs(args, {}, {"--json"}, 0);
  if (!parsed) return usageError(parsed.error());
  const std::vector<detect::InstallTarget> targets = detect::detectInstallTargets(files, system);
  const bool running = detect::isSketchUpRunning(system);
  for (const detect::InstallTarget& target : targets)
    logLine("SketchUp " + std::to_string(target.year) + "：" + platform::pathToText(target.pluginsDir) +
            "，" +
            detect::statusLabel(target.installedVersion, target.programPath.has_value(),
                                target.changeUnfinished));

  if (parsed->has("--json")) {
    // Made an array from the start, so that no targets prints as [] and not as null.
    Json list = Json::array();
    for (const detect::InstallTarget& target : targets) {
      // A missing program path becomes null and its key stays, so every entry has the same five
      // keys.
      list.push_back({{"year", target.year},
                      {"pluginsDir", platform::pathToText(target.pluginsDir)},
                      {"programPath",
                       target.programPath ? Json(platform::pathToText(*target.programPath)) : Json(nullptr)},
                      {"installedVersion", optionalJson(target.installedVersion)},
                      {"status", detect::statusLabel(target.installedVersion, target.programPath.has_value(),
                                                     target.changeUnfinished)}});
    }
    writeJsonOut(jsonLine({{"sketchUpRunning", running}, {"targets", std::move(list)}}));
    return EXIT_OK;
  }

  std::string text;
  // With no targets, a problem in finding the user's folders is reported in place of the plain
  // "not detected" line.
  if (targets.empty()) text += detect::appDataProblem(system).value_or("未检测到 SketchUp。") + "\n";
  for (const detect::InstallTarget& target : targets) {
    text += "SketchUp " + std::to_string(target.year) + "\n";
    text += "  状态：" +
            detect::statusLabel(target.installedVersion, target.programPath.has_value(),
                                target.changeUnfinished) +
            "\n";
    text += "  插件目录：" + platform::pathToText(target.pluginsDir) + "\n";
    if (target.programPath) text += "  主程序：" + platform::pathToText(*target.programPath) + "\n";
  }
  text += running ? "SketchUp 正在运行。\n" : "SketchUp 未在运行。\n";
  writeOut(text);
  return EXIT_OK;
}

}  // namespace vexto::cli
