#pragma once
// The background work: version queries and the install pipeline. No GUI code here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/package_info.h"
#include "platform/platform.h"
#include "platform/result.h"
#include "session/channel.h"

namespace vexto::session {

// Asks the version service (VEXTO_INSTALLER_API_BASE, else the built-in address) for the current package.
Result<api::PackageInfo> queryPackageInfo(platform::Platform& platform, std::string_view installId);
// Starts a detached thread that makes one query and sends one VersionResult. When the platform refuses
// the thread, the platform ends the program with "failed to spawn thread" on standard error.
void startVersionQuery(WorkerSender sender, std::string installId, platform::Platform& platform);

struct InstallRequest {
  WorkerSender sender;
  api::PackageInfo package;
  std::vector<std::filesystem::path> targetDirs;
  std::vector<std::optional<std::string>> previousVersions;  // by position in targetDirs
};

// Downloads, verifies and installs into every target; sends Progress messages on the way.
Result<std::vector<std::string>> runInstallPipeline(const InstallRequest& request,
                                                    platform::Platform& platform);
// Starts a detached thread that runs the pipeline on the platform and sends one InstallResult; ends the
// program as startVersionQuery does when the thread cannot be made.
void startInstallWorker(InstallRequest request, platform::Platform& platform);

}  // namespace vexto::session
