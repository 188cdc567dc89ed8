#pragma once
// The id one run of the installer sends with its version queries.

#include <chrono>
#include <string>

#include "platform/platform.h"

namespace vexto::session {

// "ins-" and the platform's wall-clock nanoseconds since 1970 in lower-case hex, no leading zeros (0 before
// 1970).
std::string makeInstallId(platform::Threads& threads);
std::string installIdAt(std::chrono::system_clock::time_point now);

}  // namespace vexto::session
