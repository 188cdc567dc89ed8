// detect: the SketchUp versions found, newest first, with their Plugins folders and the Vexto already there.
#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli.h"
#include "detect/detect.h"
#include "platform/platform.h"

namespace vexto::cli {

namespace {

using Json = nlohmann::ordered_json;

Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

int runDetect(const Args& args) {
  const Result<ParsedArgs> parsed = parseArgs(args, {}, {"--json"}, 0);
  if (!parsed) return usageError(parsed.error());
  platform::Platform& system = platform::systemPlatform();
  const std::vector<detect::InstallTarget> targets = detect::detectInstallTargets(system);
  const bool running = detect::isSketchUpRunning(system);

  if (parsed->has("--json")) {
    Json list = Json::array();
    for (const detect::InstallTarget& target : targets) {
      list.push_back(
          {{"year", target.year},
           {"pluginsDir", platform::pathToText(target.pluginsDir)},
           {"programPath",
            target.programPath ? Json(platform::pathToText(*target.programPath)) : Json(nullptr)},
           {"installedVersion", optionalText(target.installedVersion)},
           {"status", detect::statusLabel(target.installedVersion, target.programPath.has_value())}});
    }
    const Json out = {{"sketchUpRunning", running}, {"targets", std::move(list)}};
    // Every text is valid UTF-8 already (paths through pathToText, versions read as UTF-8).
    writeOut(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    return EXIT_OK;
  }

  std::string text;
  if (targets.empty()) text += "未检测到 SketchUp。\n";
  for (const detect::InstallTarget& target : targets) {
    text += "SketchUp " + std::to_string(target.year) + "\n";
    text += "  状态：" + detect::statusLabel(target.installedVersion, target.programPath.has_value()) + "\n";
    text += "  插件目录：" + platform::pathToText(target.pluginsDir) + "\n";
    if (target.programPath) text += "  主程序：" + platform::pathToText(*target.programPath) + "\n";
  }
  text += running ? "SketchUp 正在运行。\n" : "SketchUp 未在运行。\n";
  writeOut(text);
  return EXIT_OK;
}

}  // namespace vexto::cli
