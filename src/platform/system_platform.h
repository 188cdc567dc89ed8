#pragma once
// The real Platform of the system built for. Its members are defined across the *_posix.cpp or the
// *_windows.cpp files of this folder, one file per concern.

#include <memory>

#include "platform/platform.h"
#include "platform/system_proxy.h"

namespace vexto::platform {

class SystemPlatform final : public Platform {
 public:
  std::optional<fs::path> roamingAppData() override;
  std::optional<fs::path> programData() override;
  bool isAdministrator() override;
  std::optional<fs::path> logDirectory() override;
  std::optional<std::string> environmentVariable(std::string_view name) override;
  std::optional<std::string> readRegistryString(RegistryHive hive, RegistryView view,
                                                std::string_view keyPath,
                                                std::string_view valueName) override;
  bool registryKeyMayExist(RegistryHive hive, RegistryView view, std::string_view keyPath) override;
  fs::path windowsPath(std::string_view text) override;
  bool pathExists(const fs::path& path) override;
  std::shared_ptr<const FileView> viewWholeFile(const fs::path& path, std::size_t limit) override;
  std::optional<std::string> processListing(std::string_view imageName) override;
  SystemProxy& systemProxy() override { return *proxy_; }
  fs::path temporaryDirectory() override;
  std::optional<fs::path> pickFolder(std::string_view title) override;
  void setDialogOwner(std::uintptr_t window) override { dialogOwner_ = window; }
  void openFolder(const fs::path& folder) override;
  void openUrl(std::string_view url) override;
  std::vector<FontFile> cjkFontCandidates() override;
  std::vector<FontFile> uiFontCandidates() override;
  SystemLook systemLook() override;

  PathKind pathKind(const fs::path& path) override;
  PathKind targetKind(const fs::path& path) override;
  std::optional<FileId> fileId(const fs::path& path) override;
  bool ownedByThisUser(const fs::path& path) override;
  std::unique_ptr<ReadableFile> openFileForReading(const fs::path& path, std::error_code& error) override;
  std::unique_ptr<WritableFile> openFileForWriting(const fs::path& path, WriteMode mode,
                                                   std::error_code& error) override;
  std::error_code createDirectories(const fs::path& dir) override;
  std::error_code createNewDirectory(const fs::path& dir) override;
  std::error_code removeDirectoryTree(const fs::path& dir) override;
  std::error_code removeFile(const fs::path& file) override;
  std::error_code renamePath(const fs::path& from, const fs::path& to) override;
  std::error_code listDirectory(const fs::path& dir, std::vector<fs::path>& names) override;
  std::error_code flushDirectory(const fs::path& dir) override;
  std::error_code flushTree(const fs::path& dir) override;
  std::optional<HeldFile> findHeldFile(const fs::path& path) override;
  std::error_code freeSpace(const fs::path& path, std::uint64_t& bytes) override;
  std::unique_ptr<FileLock> lockFile(const fs::path& path, std::error_code& error) override;

 private:
  std::uintptr_t dialogOwner_ = 0;
  std::unique_ptr<SystemProxy> proxy_ = makeSystemProxy();
};

// The system's own words for an OS error code, and for an error_code of either category, without the
// " (os error N)" that osErrorText and errorText add.
std::string systemErrorMessage(int code);
std::string errorMessage(const std::error_code& error);

// The nearest of path and its parents that is there (for questions about the volume that will hold path).
fs::path nearestExisting(FileSystem& files, const fs::path& path);

}  // namespace vexto::platform
