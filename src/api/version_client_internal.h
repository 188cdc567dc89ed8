#pragma once
// Pieces of the version client that tests drive directly.

#include <string>
#include <string_view>

#include "api/http.h"
#include "api/package_info.h"
#include "platform/result.h"

namespace vexto::api {

// base (trailing "/" dropped) + "/api/version/installer-package?platform=…&installId=…", nothing encoded.
std::string packageInfoUrl(std::string_view baseUrl, std::string_view platformName,
                           std::string_view installId);
// Judges a complete answer: JSON first, then the status, then the fields.
Result<PackageInfo> evaluatePackageInfoAnswer(long status, std::string_view body);
Result<PackageInfo> fetchPackageInfoWith(platform::System& system, platform::Threads& threads,
                                         const HttpSettings& settings, std::string_view baseUrl,
                                         std::string_view platformName, std::string_view installId);

}  // namespace vexto::api
