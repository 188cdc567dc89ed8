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
Result<api::PackageInfo> queryPackageInfo(std::string_view installId);
// Starts a detached thread that makes one query and sends one VersionResult.
void startVersionQuery(WorkerSender sender, std::string installId);

struct InstallRequest {
  WorkerSender sender;
  api::PackageInfo package;
  std::vector<std::filesystem::path> targetDirs;
  std::vector<std::optional<std::string>> previousVersions;  // by position in targetDirs
};

// Downloads, verifies and installs into every target; sends Progress messages on the way.
Result<std::vector<std::string>> runInstallPipeline(const InstallRequest& request,
                                                    platform::Platform& platform);
// Starts a detached thread that runs the pipeline and sends one InstallResult.
void startInstallWorker(InstallRequest request);

}  // namespace vexto::session
