#pragma once
// The background work: version queries and the install pipeline. No GUI code here.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/download.h"
#include "api/package_info.h"
#include "platform/platform.h"
#include "platform/result.h"
#include "session/channel.h"
#include "session/pipeline.h"
#include "session/targets.h"

namespace vexto::session {

// Asks the version service (VEXTO_INSTALLER_API_BASE, else the built-in address) for the current package.
Result<api::PackageInfo> queryPackageInfo(platform::System& system, platform::Threads& threads,
                                          std::string_view installId);
// Starts a thread (Threads::startThread) that makes one query and sends one VersionResult. When the system
// refuses the thread, the program ends with "failed to spawn thread" on standard error.
void startVersionQuery(WorkerSender sender, std::string installId, platform::System& system,
                       platform::Threads& threads);

// A file name no other run can hit: two runs of one user share the temporary folder, and one must not
// empty, change or delete the package another is checking or installing. Short, whatever the service calls
// the package, so that it fits where that name fits.
std::string runUniqueDownloadName();

struct InstallRequest {
  WorkerSender sender;
  api::PackageInfo package;
  TargetList targets;
  // This run's own download file in the temporary folder, new with each request.
  std::string downloadName = runUniqueDownloadName();
  // Lets the program, as it ends, stop the download before removing its file; none: never stopped.
  std::shared_ptr<api::DownloadStop> downloadStop = nullptr;
  std::vector<PackageRule> rules = {};  // beyond the built-in ones
  // A target holding a newer Vexto gets this older one only when the user said so; otherwise it is left as it
  // is and its summary line says why.
  bool allowDowngrade = false;
  // The keys the package's signature is checked with; none: it is not checked, and the run says so.
  VendorKeys vendorKeys = compiledVendorKeys();
};

// Where the run downloads the package: its own file, unless the service's file name is no file name. The
// program removes it at exit, so that a run cut short leaves no partial package behind.
std::filesystem::path downloadPath(const InstallRequest& request, platform::FileSystem& files);
// Removes the download of a run, whatever state it is in; a failure to remove it is ignored.
void discardDownload(const std::filesystem::path& path, platform::FileSystem& files);

// Both halves of the pipeline for the service's package: downloads, verifies and installs into every target;
// sends Progress messages on the way. On failure, done (when given) receives the summary lines of the
// targets installed before it.
Result<std::vector<std::string>> runInstallPipeline(const InstallRequest& request,
                                                    platform::FileSystem& files, platform::System& system,
                                                    platform::Threads& threads,
                                                    std::vector<std::string>* done = nullptr);
// Starts a thread that runs the pipeline and sends one InstallResult; ends the
// program as startVersionQuery does when the thread cannot be made.
void startInstallWorker(InstallRequest request, platform::FileSystem& files, platform::System& system,
                        platform::Threads& threads);

}  // namespace vexto::session
