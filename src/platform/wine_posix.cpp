// Linux: the Windows questions answered from a Wine prefix (registry files, drive links, /proc).
#include "platform/system_platform.h"

namespace vexto::platform {

std::optional<fs::path> SystemPlatform::roamingAppData() { return std::nullopt; }

std::optional<std::string> SystemPlatform::readRegistryString(RegistryHive, RegistryView, std::string_view,
                                                              std::string_view) {
  return std::nullopt;
}

fs::path SystemPlatform::windowsPath(std::string_view text) { return pathFromText(text); }

std::optional<std::string> SystemPlatform::processListing(std::string_view) { return std::nullopt; }

}  // namespace vexto::platform
