#pragma once
// The real Platform of the system built for. Its members are defined across the *_posix.cpp or the
// *_windows.cpp files of this folder, one file per concern.

#include "platform/platform.h"

namespace vexto::platform {

class SystemPlatform final : public Platform {
 public:
  std::optional<fs::path> roamingAppData() override;
  std::optional<std::string> environmentVariable(std::string_view name) override;
  std::optional<std::string> readRegistryString(RegistryHive hive, RegistryView view, std::string_view keyPath,
                                                std::string_view valueName) override;
  fs::path windowsPath(std::string_view text) override;
  bool pathExists(const fs::path& path) override;
  std::optional<std::string> processListing(std::string_view imageName) override;
  fs::path temporaryDirectory() override;
  std::optional<fs::path> pickFolder(std::string_view title) override;
  void openFolder(const fs::path& folder) override;
  void openUrl(std::string_view url) override;
  std::vector<FontFile> cjkFontCandidates() override;
};

}  // namespace vexto::platform
