#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/package_info.h"
#include "platform/result.h"

namespace vexto::session {

// A report from a worker thread to the GUI thread.
struct VersionResult {
  Result<api::PackageInfo> package;
};
struct Progress {
  std::string text;
  std::optional<float> fraction;  // 0 … 1; absent shows a spinner
};
struct InstallResult {
  Result<std::vector<std::string>> lines;  // one summary line per target, or the error
  // After an error: the summary lines of the targets installed before it, which stay installed.
  std::vector<std::string> done = {};
};
using WorkerMessage = std::variant<VersionResult, Progress, InstallResult>;

}  // namespace vexto::session
