// uninstall: Vexto out of the detected Plugins folders that hold it and out of the folders named by hand.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/output.h"
#include "detect/detect.h"
#include "platform/platform.h"
#include "session/targets.h"
#include "session/texts.h"
#include "session/uninstall.h"

namespace vexto::cli {

// Gathers the folders first and changes them afterwards, so a usage error or a running SketchUp
// ends the run before any folder is touched. Picked folders are resolved to their Plugins folder
// before uninstallTargetList merges them with the detected ones.
int runUninstall(const Args& args, platform::FileSystem& files, platform::System& system,
                 platform::Threads& threads) {
  const Result<ParsedArgs> parsed = parseArgs(args, {"--from"}, {"--no-detected", "--json"}, 0);
  if (!parsed) return usageError(parsed.error());
  const bool noDetected = parsed->has("--no-detected");
  // With detection off and no folder named, the list would come out empty and the run would count
  // as a success.
  if (noDetected && parsed->all("--from").empty())
    return usageError("uninstall --no-detected 需要至少一个 --from FOLDER");
  const bool json = parsed->has("--json");

  std::vector<detect::InstallTarget> detected;
  if (!noDetected) detected = detect::detectInstallTargets(files, system);
  std::vector<std::filesystem::path> named;
  for (const std::string& folder : parsed->all("--from"))
    named.push_back(detect::pluginsDirFromPickedFolder(files, platform::pathFromText(folder)));
  const std::vector<std::filesystem::path> dirs = session::uninstallTargetList(files, detected, named);
  if (dirs.empty()) {
    json ? writeJsonOut(jsonLine({{"results", Json::array()}}))
         : writeOut(std::string(session::NO_VEXTO_INSTALLED) + "\n");
    return EXIT_OK;
  }
  // Asked only once there is something to remove: an empty list ends with EXIT_OK even while
  // SketchUp runs.
  if (detect::isSketchUpRunning(system))
    return fail(session::QUIT_SKETCHUP_FIRST, json, ErrorForm::Object, ErrorKind::Running);

  Json results = Json::array();
  for (const std::filesystem::path& dir : dirs) {
    const Result<session::UninstallOutcome> outcome = session::uninstallFrom(files, threads, dir);
    // The first failure ends the run: folders already done stay done and later ones are not
    // touched. In JSON mode the error object then replaces the results gathered so far, which
    // remain only as log lines.
    if (!outcome) return fail(outcome, json);
    logLine(session::uninstallLine(*outcome));
    if (json) {
      results.push_back({{"pluginsDir", platform::pathToText(outcome->pluginsDir)},
                         {"removedVersion", optionalJson(outcome->removedVersion)},
                         {"removed", outcome->removed}});
    } else {
      writeOut(session::uninstallLine(*outcome) + "\n");
    }
  }
  if (json) writeJsonOut(jsonLine({{"results", std::move(results)}}));
  return EXIT_OK;
}

}  // namespace vexto::cli
