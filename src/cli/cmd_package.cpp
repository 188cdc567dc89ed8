// install-file and check: a local package into one Plugins folder, or examined without writing anything.
#include <string>

#include "cli/cli.h"
#include "cli/output.h"
#include "detect/detect.h"
#include "platform/platform.h"
#include "session/pipeline.h"
#include "session/texts.h"

namespace vexto::cli {

namespace {

// Takes a local package, with an optional signature file, through the session pipeline, either to
// install it into one named Plugins folder or only to examine it. Both commands parse their
// arguments, open the package with localPackage and pass it on with the caller's extra rules.
// localPackage reads positional[0] without a test, so its callers must first refuse an empty list.
// Each failure returns at once, so the log line and the result are written only on success.
Result<session::PackageFile> localPackage(const ParsedArgs& parsed, platform::FileSystem& files,
                                          const session::VendorKeys& keys) {
  std::optional<std::filesystem::path> signature;
  if (const auto file = parsed.value("--signature")) signature = platform::pathFromText(*file);
  return session::openLocalPackage(files, keys, platform::pathFromText(parsed.positional[0]), signature);
}

}  // namespace

// A missing package path or --plugins-dir ends as a usage error before the package is opened. The
// limit of one positional argument and the test for none together leave exactly one path.
int runInstallFile(const Args& args, platform::FileSystem& files, platform::System& system,
                   platform::Threads& threads, const session::VendorKeys& keys,
                   const std::vector<session::PackageRule>& rules) {
  auto parsed =
      parseArgs(args, {"--plugins-dir", "--previous", "--signature"}, {"--allow-downgrade", "--json"}, 1);
  if (!parsed) return usageError(parsed.error());
  if (parsed->positional.empty()) return usageError("install-file 需要安装包路径");
  const auto dir = parsed->value("--plugins-dir");
  if (!dir) return usageError("install-file 需要 --plugins-dir DIR");
  const bool json = parsed->has("--json");
  Result<session::PackageFile> package = localPackage(*parsed, files, keys);
  if (!package) return fail(package, json);
  const std::filesystem::path pluginsDir = platform::pathFromText(*dir);
  // Without --previous the summary tells what the folder held, read as detection reads it.
  std::optional<std::string> previous = parsed->value("--previous");
  // Has to be read before the installation, which changes what the folder holds.
  if (!previous) previous = detect::readInstalledVersion(files, pluginsDir);
  // The package and the previous version are moved into the request, so neither may be read after
  // this.
  const session::FileInstall request{std::move(*package),
                                     {{pluginsDir, session::TargetScope::Named, std::move(previous)}},
                                     {},
                                     rules,
                                     parsed->has("--allow-downgrade")};
  const auto installed = session::installPackageFile(files, system, threads, request);
  if (!installed) return fail(installed, json);
  // One target went in, so the first entry is the one for this folder; front() needs the
  // successful result to hold at least one.
  const session::InstalledTarget& target = installed->front();
  // The one folder keeps its newer Vexto: nothing was done.
  if (!target.outcome) return fail(target.summary, json);
  logLine(target.summary);
  // The outcome was tested above, so the JSON branch may dereference it.
  if (json) {
    writeJsonOut(jsonLine({{"pluginsDir", platform::pathToText(target.outcome->pluginsDir)},
                           {"previousVersion", optionalJson(target.outcome->previousVersion)},
                           {"filesWritten", target.outcome->filesWritten},
                           {"alsoWritten", target.outcome->alsoWritten}}));
  } else {
    writeOut(target.summary + "\n");
  }
  return EXIT_OK;
}

// Unlike install-file, the folder is optional here: dir stays empty without --plugins-dir and is
// handed to the check that way.
int runCheck(const Args& args, platform::FileSystem& files, const session::VendorKeys& keys,
             const std::vector<session::PackageRule>& rules) {
  auto parsed = parseArgs(args, {"--plugins-dir", "--signature"}, {"--json"}, 1);
  if (!parsed) return usageError(parsed.error());
  if (parsed->positional.empty()) return usageError("check 需要安装包路径");
  const bool json = parsed->has("--json");
  std::optional<std::filesystem::path> dir;
  if (const auto given = parsed->value("--plugins-dir")) dir = platform::pathFromText(*given);
  const Result<session::PackageFile> package = localPackage(*parsed, files, keys);
  if (!package) return fail(package, json);
  const auto checked = session::checkPackageFile(files, *package, dir, rules);
  if (!checked) return fail(checked, json);
  logLine("安装包检查通过：" + platform::pathToText(package->path));
  if (json) {
    // Stays null when no signature was checked, so the key is present either way. The version is
    // dereferenced only under signatureChecked, so a package with that flag must carry a version.
    Json signature = nullptr;
    if (package->signatureChecked)
      signature = {{"file", platform::pathToText(package->path.filename())}, {"version", *package->version}};
    writeJsonOut(jsonLine({{"longestEntryPathChars", checked->longestEntryPathChars},
                           {"alsoWritten", checked->alsoWritten},
                           {"signature", signature}}));
  } else {
    std::string line =
        "安装包检查通过：包内最长相对路径 " + std::to_string(checked->longestEntryPathChars) + " 字符";
    if (dir) line += "，可装入 " + platform::pathToText(*dir);
    line += session::alsoWrittenText(checked->alsoWritten);
    // The explicit std::string gives both arms of the conditional the same type.
    line += package->signatureChecked ? "；发行方签名有效（版本 " + *package->version + "）"
                                      : std::string(session::SIGNATURE_NOT_CHECKED);
    writeOut(line + "\n");
  }
  return EXIT_OK;
}

}  // namespace vexto::cli
