#pragma once
// The version service client: which package is current.

#include <string>
#include <string_view>

#include "api/package_info.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::api {

extern const char* const DEFAULT_SERVICE_BASE;

// VEXTO_INSTALLER_API_BASE, trimmed, else DEFAULT_SERVICE_BASE. Read afresh for every query.
std::string serviceBaseUrl(platform::System& system);
// Asks once more, after a pause, when the connection fails or breaks before an answer.
Result<PackageInfo> fetchPackageInfo(platform::System& system, platform::Threads& threads,
                                     std::string_view baseUrl, std::string_view platformName,
                                     std::string_view installId);

}  // namespace vexto::api
