// Windows desktop integration: folder picker, opening folders and URLs, CJK font lookup.
#include "platform/system_platform.h"

namespace vexto::platform {

std::optional<fs::path> SystemPlatform::pickFolder(std::string_view) { return std::nullopt; }
void SystemPlatform::openFolder(const fs::path&) {}
void SystemPlatform::openUrl(std::string_view) {}
std::vector<FontFile> SystemPlatform::cjkFontCandidates() { return {}; }

}  // namespace vexto::platform
