#pragma once
// File work that waits out what another program holds for a moment: on-access virus scanners, the search
// indexer and sync clients open a file just written or about to be moved for a few hundred milliseconds,
// without sharing it for deletion. An operation that fails so (platform::isTransientHold) is asked again
// after growing pauses (50 ms doubling to 1 s) until its patience runs out on the Threads clock; then its
// last error stands. Every other error stands at once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexto::install {

// How long a step waits for a file held by another program: a step forward of an installation gives up
// sooner than putting things back, which must not leave the folder half changed.
inline constexpr std::chrono::milliseconds FORWARD_PATIENCE{10'000};
inline constexpr std::chrono::milliseconds RESTORE_PATIENCE{30'000};

class PatientFiles final : public platform::FileSystem {
 public:
  PatientFiles(platform::FileSystem& files, platform::Threads& threads, std::chrono::milliseconds patience)
      : files_(files), threads_(threads), patience_(patience) {}
  // The same files with another patience.
  PatientFiles withPatience(std::chrono::milliseconds patience) const {
    return PatientFiles(files_, threads_, patience);
  }

  bool pathExists(const std::filesystem::path& path) override { return files_.pathExists(path); }
  platform::PathKind pathKind(const std::filesystem::path& path) override { return files_.pathKind(path); }
  platform::PathKind targetKind(const std::filesystem::path& path) override {
    return files_.targetKind(path);
  }
  bool ownedByThisUser(const std::filesystem::path& path) override { return files_.ownedByThisUser(path); }
  std::optional<platform::FileId> fileId(const std::filesystem::path& path) override {
    return files_.fileId(path);
  }
  std::unique_ptr<platform::ReadableFile> openFileForReading(const std::filesystem::path& path,
                                                             std::error_code& error) override;
  std::unique_ptr<platform::WritableFile> openFileForWriting(const std::filesystem::path& path,
                                                             platform::WriteMode mode,
                                                             std::error_code& error) override;
  std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t limit) override {
    return files_.readWholeFile(path, limit);
  }
  std::shared_ptr<const platform::FileView> viewWholeFile(const std::filesystem::path& path,
                                                          std::size_t limit) override {
    return files_.viewWholeFile(path, limit);
  }
  std::error_code createDirectories(const std::filesystem::path& dir) override;
  Status createPrivateDirectories(const std::filesystem::path& dir) override {
    return files_.createPrivateDirectories(dir);
  }
  std::error_code removeDirectoryTree(const std::filesystem::path& dir) override;
  std::error_code removeFile(const std::filesystem::path& file) override;
  std::error_code renamePath(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code listDirectory(const std::filesystem::path& dir,
                                std::vector<std::filesystem::path>& names) override;
  std::error_code flushDirectory(const std::filesystem::path& dir) override;
  std::error_code flushTree(const std::filesystem::path& dir) override;
  std::optional<platform::HeldFile> findHeldFile(const std::filesystem::path& path) override;
  std::error_code freeSpace(const std::filesystem::path& path, std::uint64_t& bytes) override {
    return files_.freeSpace(path, bytes);
  }
  std::unique_ptr<platform::FileLock> lockFile(const std::filesystem::path& path,
                                               std::error_code& error) override {
    return files_.lockFile(path, error);  // a held lock is another run: its own wait, in lockPluginsDir
  }
  std::filesystem::path temporaryDirectory() override { return files_.temporaryDirectory(); }

 private:
  // Runs operation until it succeeds, fails otherwise than by a passing hold, or patience runs out.
  template <typename Operation>
  std::error_code patiently(Operation operation);

  platform::FileSystem& files_;
  platform::Threads& threads_;
  std::chrono::milliseconds patience_;
};

}  // namespace vexto::install
