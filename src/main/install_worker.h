#pragma once
// The background work: version queries and the install pipeline. No GUI code here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/package_info.h"
#include "main/channel.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::app {

// Starts a detached thread that asks the version service and sends one VersionResult.
void startVersionQuery(WorkerSender sender, std::string installId);

struct InstallRequest {
  WorkerSender sender;
  api::PackageInfo package;
  std::vector<std::filesystem::path> targetDirs;
  std::vector<std::optional<std::string>> previousVersions;  // by position in targetDirs
};

// Downloads, verifies and installs into every target; sends Progress messages on the way.
Result<std::vector<std::string>> runInstallPipeline(const InstallRequest& request, platform::Platform& platform);
// Starts a detached thread that runs the pipeline and sends one InstallResult.
void startInstallWorker(InstallRequest request);

}  // namespace vexto::app
