#pragma once
// A Platform whose answers a test sets: a registry of maps, a set of existing paths, canned outputs. File
// work goes to the real file system, failing where a test injects a fault.

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "file_faults.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::testing {

namespace fs = std::filesystem;

class FakePlatform : public platform::Platform, public FileFaults {
 public:
  using Hive = platform::RegistryHive;
  using View = platform::RegistryView;

  std::optional<fs::path> roamingAppDataDir;
  std::map<std::string, std::string> environment;
  std::set<std::string> existingPaths;  // path texts; parents are not implied
  std::optional<std::string> taskListing;
  fs::path tempDir;
  std::vector<std::optional<fs::path>> pickedFolders;  // answers of successive pickFolder calls
  std::vector<platform::FontFile> fonts;
  bool refuseThreads = false;                                  // as a system out of threads
  std::optional<std::chrono::system_clock::time_point> clock;  // the wall clock; absent: the real one

  // Everything the program asked of the seam, for tests that check calls.
  std::vector<std::string> registryReads;
  std::vector<std::string> openedFolders;
  std::vector<std::string> openedUrls;
  int processListings = 0;
  int pickerCalls = 0;

  // Registry keys and value names compare case-insensitively, as on Windows.
  void setRegistry(Hive hive, View view, std::string_view key, std::string_view value, std::string data) {
    registry_[{hive, view, text::toLowerAscii(key), text::toLowerAscii(value)}] = std::move(data);
  }
  void addPath(const fs::path& path) { existingPaths.insert(platform::pathToText(path)); }

  std::optional<fs::path> roamingAppData() override { return roamingAppDataDir; }
  std::optional<std::string> environmentVariable(std::string_view name) override {
    const auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> readRegistryString(Hive hive, View view, std::string_view key,
                                                std::string_view value) override {
    registryReads.push_back(std::string(key) + "|" + std::string(value));
    const auto it = registry_.find({hive, view, text::toLowerAscii(key), text::toLowerAscii(value)});
    if (it == registry_.end()) return std::nullopt;
    return it->second;
  }
  fs::path windowsPath(std::string_view text) override { return platform::pathFromText(text); }
  bool pathExists(const fs::path& path) override {
    return existingPaths.count(platform::pathToText(path)) != 0;
  }
  std::optional<std::string> processListing(std::string_view) override {
    ++processListings;
    return taskListing;
  }
  fs::path temporaryDirectory() override { return tempDir; }
  std::optional<fs::path> pickFolder(std::string_view) override {
    if (pickerCalls >= static_cast<int>(pickedFolders.size())) return std::nullopt;
    return pickedFolders[pickerCalls++];
  }
  void openFolder(const fs::path& folder) override { openedFolders.push_back(platform::pathToText(folder)); }
  void openUrl(std::string_view url) override { openedUrls.emplace_back(url); }
  std::vector<platform::FontFile> cjkFontCandidates() override { return fonts; }
  bool startThread(std::function<void()> work) override {
    return !refuseThreads && Platform::startThread(std::move(work));
  }
  // Pauses take no real time: they move this platform's clock on, and are kept for tests that check them.
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(clockMutex_);
    clockOffset_ += clockStep_;
    return std::chrono::steady_clock::now() + clockOffset_;
  }
  void sleepFor(std::chrono::milliseconds duration) override {
    std::lock_guard lock(clockMutex_);
    clockOffset_ += duration;
    sleeps_.push_back(duration);
  }
  // The clock also moves on by step at every pause and every reading, as a link so slow that the work itself
  // takes that long.
  void advanceClockOnEveryReading(std::chrono::milliseconds step) {
    std::lock_guard lock(clockMutex_);
    clockStep_ = step;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(clockMutex_);
    return sleeps_;
  }
  std::chrono::system_clock::time_point wallClock() override {
    return clock ? *clock : Platform::wallClock();
  }

  // ---- File work: the real file system, with injected faults. ----

  platform::PathKind pathKind(const fs::path& path) override { return real().pathKind(path); }
  platform::PathKind targetKind(const fs::path& path) override { return real().targetKind(path); }
  std::optional<platform::FileId> fileId(const fs::path& path) override { return real().fileId(path); }
  std::unique_ptr<platform::FileLock> lockFile(const fs::path& path, std::error_code& error) override {
    ++lockAttempts;
    if (heldLocks.count(platform::pathToText(path)) != 0) {
      error = platform::fileFaultError(platform::FileFault::Locked);
      return nullptr;
    }
    if ((error = change())) return nullptr;
    return real().lockFile(path, error);
  }
  void pause(std::chrono::milliseconds duration) override { recordPause(duration); }
  std::unique_ptr<platform::ReadableFile> openFileForReading(const fs::path& path,
                                                             std::error_code& error) override {
    if ((error = faultOf(FileOp::OpenForReading, path))) return nullptr;
    return real().openFileForReading(path, error);
  }
  std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit) override {
    if (faultOf(FileOp::OpenForReading, path)) return std::nullopt;
    return real().readWholeFile(path, limit);
  }
  std::unique_ptr<platform::WritableFile> openFileForWriting(const fs::path& path, platform::WriteMode mode,
                                                             std::error_code& error) override {
    if ((error = faultOf(FileOp::OpenForWriting, path))) return nullptr;
    if ((error = change())) return nullptr;
    auto file = real().openFileForWriting(path, mode, error);
    if (!file) return nullptr;
    return std::make_unique<CountedFile>(std::move(file), *this);
  }
  std::error_code createDirectories(const fs::path& dir) override {
    if (auto error = faultOf(FileOp::CreateDirectories, dir)) return error;
    if (auto error = change()) return error;
    return real().createDirectories(dir);
  }
  // An injected fault fails as the real one words an OS error.
  Status createPrivateDirectories(const fs::path& dir) override {
    if (auto error = faultOf(FileOp::CreateDirectories, dir)) return Error{platform::errorText(error)};
    if (auto error = change()) return Error{platform::errorText(error)};
    return real().createPrivateDirectories(dir);
  }
  std::error_code removeDirectoryTree(const fs::path& dir) override {
    if (auto error = faultOf(FileOp::RemoveDirectoryTree, dir)) return error;
    if (auto error = change()) return error;
    return real().removeDirectoryTree(dir);
  }
  std::error_code removeFile(const fs::path& file) override {
    if (auto error = faultOf(FileOp::RemoveFile, file)) return error;
    if (auto error = change()) return error;
    return real().removeFile(file);
  }
  std::error_code renamePath(const fs::path& from, const fs::path& to) override {
    if (auto error = faultOf(FileOp::Rename, from)) return error;
    if (auto error = change()) return error;
    return real().renamePath(from, to);
  }
  std::error_code listDirectory(const fs::path& dir, std::vector<fs::path>& names) override {
    if (auto error = faultOf(FileOp::ListDirectory, dir)) return error;
    return real().listDirectory(dir, names);
  }
  std::error_code flushDirectory(const fs::path& dir) override {
    if (auto error = faultOf(FileOp::FlushDirectory, dir)) return error;
    return real().flushDirectory(dir);
  }
  std::error_code flushTree(const fs::path& dir) override {
    if (auto error = faultOf(FileOp::FlushTree, dir)) return error;
    return real().flushTree(dir);
  }
  std::error_code checkNothingHeldOpen(const fs::path& dir) override {
    if (auto error = faultOf(FileOp::CheckHeldOpen, dir)) return error;
    return real().checkNothingHeldOpen(dir);
  }
  std::error_code freeSpace(const fs::path& path, std::uint64_t& bytes) override {
    if (!freeBytes) return real().freeSpace(path, bytes);
    bytes = *freeBytes;
    return {};
  }

 private:
  static platform::Platform& real() { return platform::systemPlatform(); }

  std::mutex clockMutex_;
  std::chrono::milliseconds clockOffset_{0};
  std::chrono::milliseconds clockStep_{0};
  std::vector<std::chrono::milliseconds> sleeps_;

  // A real file whose writes count towards diskFullAfterBytes.
  class CountedFile final : public platform::WritableFile {
   public:
    CountedFile(std::unique_ptr<platform::WritableFile> file, FakePlatform& owner)
        : file_(std::move(file)), owner_(owner) {}
    std::error_code write(std::string_view bytes) override {
      return owner_.countedWrite(bytes, [this](std::string_view fits) { return file_->write(fits); });
    }
    std::error_code flush() override { return file_->flush(); }
    std::error_code close() override { return file_->close(); }

   private:
    std::unique_ptr<platform::WritableFile> file_;
    FakePlatform& owner_;
  };

  std::map<std::tuple<Hive, View, std::string, std::string>, std::string> registry_;
};

}  // namespace vexto::testing
