#pragma once
// Fakes of the platform's parts, one per interface, whose answers a test sets, and FakePlatform, all four
// in one. File work goes to the real file system, failing where a test injects a fault.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "file_faults.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::testing {

namespace fs = std::filesystem;

// The real file system, failing where a test injects a fault.
class FaultyFileSystem : public platform::FileSystem, public FileFaults {
 public:
  std::set<std::string> existingPaths;  // path texts for pathExists; parents are not implied
  fs::path tempDir;

  void addPath(const fs::path& path) { existingPaths.insert(platform::pathToText(path)); }

  // A question of detection, answered from existingPaths, while the file work below goes to the disk.
  bool pathExists(const fs::path& path) override {
    return existingPaths.count(platform::pathToText(path)) != 0;
  }
  fs::path temporaryDirectory() override { return tempDir; }
  platform::PathKind pathKind(const fs::path& path) override { return real().pathKind(path); }
  platform::PathKind targetKind(const fs::path& path) override { return real().targetKind(path); }
  std::optional<platform::FileId> fileId(const fs::path& path) override { return real().fileId(path); }
  bool ownedByThisUser(const fs::path& path) override { return real().ownedByThisUser(path); }
  std::unique_ptr<platform::FileLock> lockFile(const fs::path& path, std::error_code& error) override {
    ++lockAttempts;
    if (heldLocks.count(platform::pathToText(path)) != 0) {
      error = platform::fileFaultError(platform::FileFault::Locked);
      return nullptr;
    }
    if ((error = change())) return nullptr;
    return real().lockFile(path, error);
  }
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
  std::error_code createNewDirectory(const fs::path& dir) override {
    if (auto error = faultOf(FileOp::CreateDirectories, dir)) return error;
    if (auto error = change()) return error;
    return real().createNewDirectory(dir);
  }
  // An injected fault fails as the real one words an OS error.
  Status createPrivateDirectories(const fs::path& dir) override {
    if (auto error = faultOf(FileOp::CreateDirectories, dir)) return platform::osError("", error, dir);
    if (auto error = change()) return platform::osError("", error, dir);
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
  std::optional<platform::HeldFile> findHeldFile(const fs::path& path) override {
    if (auto error = faultOf(FileOp::CheckHeldOpen, path)) return platform::HeldFile{error, path, {}, 0};
    return real().findHeldFile(path);
  }
  std::error_code freeSpace(const fs::path& path, std::uint64_t& bytes) override {
    if (!freeBytes) return real().freeSpace(path, bytes);
    bytes = *freeBytes;
    return {};
  }

 private:
  static platform::FileSystem& real() { return platform::systemPlatform(); }

  // A real file whose writes count towards diskFullAfterBytes.
  class CountedFile final : public platform::WritableFile {
   public:
    CountedFile(std::unique_ptr<platform::WritableFile> file, FaultyFileSystem& owner)
        : file_(std::move(file)), owner_(owner) {}
    std::error_code write(std::string_view bytes) override {
      return owner_.countedWrite(bytes, [this](std::string_view fits) { return file_->write(fits); });
    }
    std::error_code flush() override { return file_->flush(); }
    std::error_code close() override { return file_->close(); }

   private:
    std::unique_ptr<platform::WritableFile> file_;
    FaultyFileSystem& owner_;
  };
};

// A registry of maps, an environment, a task listing: whatever a test sets.
class FakeSystem : public platform::System {
 public:
  using Hive = platform::RegistryHive;
  using View = platform::RegistryView;

  std::optional<fs::path> roamingAppDataDir;
  std::optional<fs::path> programDataDir;
  bool administrator = false;
  std::optional<fs::path> logDir;  // none: the run keeps no log
  std::map<std::string, std::string> environment;
  std::optional<std::string> taskListing;
  // What the program asked, for tests that check calls.
  std::vector<std::string> registryReads;
  int registryKeyChecks = 0;
  int processListings = 0;

  // Registry keys and value names compare case-insensitively, as on Windows.
  void setRegistry(Hive hive, View view, std::string_view key, std::string_view value, std::string data) {
    registry_[{hive, view, text::toLowerAscii(key), text::toLowerAscii(value)}] = std::move(data);
  }

  std::optional<fs::path> roamingAppData() override { return roamingAppDataDir; }
  std::optional<fs::path> programData() override { return programDataDir; }
  bool isAdministrator() override { return administrator; }
  std::optional<fs::path> logDirectory() override { return logDir; }
  std::optional<std::string> environmentVariable(std::string_view name) override {
    const auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  bool registryKeyMayExist(Hive hive, View view, std::string_view key) override {
    ++registryKeyChecks;
    const std::string lower = text::toLowerAscii(key);
    for (const auto& [place, data] : registry_) {
      const auto& [h, v, k, name] = place;
      if (h == hive && v == view && (k == lower || k.rfind(lower + "\\", 0) == 0)) return true;
    }
    return false;
  }
  std::optional<std::string> readRegistryString(Hive hive, View view, std::string_view key,
                                                std::string_view value) override {
    registryReads.push_back(std::string(key) + "|" + std::string(value));
    const auto it = registry_.find({hive, view, text::toLowerAscii(key), text::toLowerAscii(value)});
    if (it == registry_.end()) return std::nullopt;
    return it->second;
  }
  fs::path windowsPath(std::string_view text) override { return platform::pathFromText(text); }
  std::optional<std::string> processListing(std::string_view) override {
    ++processListings;
    return taskListing;
  }
  platform::SystemProxy& systemProxy() override { return proxy; }
  platform::NoSystemProxy proxy;

 private:
  std::map<std::tuple<Hive, View, std::string, std::string>, std::string> registry_;
};

// A picker with answers set in advance; folders and URLs opened are only recorded.
class FakeDesktop : public platform::Desktop {
 public:
  std::vector<std::optional<fs::path>> pickedFolders;  // answers of successive pickFolder calls
  std::vector<platform::FontFile> fonts;
  std::vector<std::string> openedFolders;
  std::vector<std::string> openedUrls;
  int pickerCalls = 0;

  std::optional<fs::path> pickFolder(std::string_view) override {
    if (pickerCalls >= static_cast<int>(pickedFolders.size())) return std::nullopt;
    return pickedFolders[pickerCalls++];
  }
  void openFolder(const fs::path& folder) override { openedFolders.push_back(platform::pathToText(folder)); }
  void openUrl(std::string_view url) override { openedUrls.emplace_back(url); }
  std::vector<platform::FontFile> cjkFontCandidates() override { return fonts; }
};

// Real threads (unless refused) and clocks that waits do not hold up.
class FakeThreads : public platform::Threads {
 public:
  bool refuseThreads = false;                                  // as a system out of threads
  std::optional<std::chrono::system_clock::time_point> clock;  // the wall clock; absent: the real one
  // Runs after each sleep is counted (a test acts in the middle of a wait there, or lets a lock go).
  std::function<void()> onSleep;

  // A thread ends only this long after its work returns, as a real thread's exit can lag behind: a program
  // that waits for its threads must wait for that too. The counts tell a test which have ended.
  std::chrono::milliseconds exitLag{0};
  std::atomic<int> threadsStarted{0};
  std::atomic<int> threadsEnded{0};

  bool startThread(std::function<void()> work) override {
    if (refuseThreads) return false;
    ++threadsStarted;
    const bool started = Threads::startThread([this, work = std::move(work)] {
      work();
      if (exitLag.count() > 0) std::this_thread::sleep_for(exitLag);
      ++threadsEnded;
    });
    if (!started) --threadsStarted;
    return started;
  }
  // Sleeps take no real time: they move this clock on, and are kept for tests that check them.
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(clockMutex_);
    clockOffset_ += clockStep_;
    return std::chrono::steady_clock::now() + clockOffset_;
  }
  void sleepFor(std::chrono::milliseconds duration) override {
    {
      std::lock_guard lock(clockMutex_);
      clockOffset_ += duration;
      sleeps_.push_back(duration);
    }
    if (onSleep) onSleep();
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
  void forgetSleeps() {
    std::lock_guard lock(clockMutex_);
    sleeps_.clear();
  }
  std::chrono::system_clock::time_point wallClock() override { return clock ? *clock : Threads::wallClock(); }

 private:
  std::mutex clockMutex_;
  std::chrono::milliseconds clockOffset_{0};
  std::chrono::milliseconds clockStep_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// All four fakes as one Platform, for tests of code that needs several parts: each call goes to its part,
// where the test sets answers and faults (fake.system.environment, fake.files.injectFault, …).
class FakePlatform : public platform::Platform {
 public:
  FaultyFileSystem files;
  FakeSystem system;
  FakeDesktop desktop;
  FakeThreads threads;

  bool pathExists(const fs::path& p) override { return files.pathExists(p); }
  platform::PathKind pathKind(const fs::path& p) override { return files.pathKind(p); }
  platform::PathKind targetKind(const fs::path& p) override { return files.targetKind(p); }
  std::optional<platform::FileId> fileId(const fs::path& p) override { return files.fileId(p); }
  bool ownedByThisUser(const fs::path& p) override { return files.ownedByThisUser(p); }
  std::unique_ptr<platform::ReadableFile> openFileForReading(const fs::path& p, std::error_code& e) override {
    return files.openFileForReading(p, e);
  }
  std::unique_ptr<platform::WritableFile> openFileForWriting(const fs::path& p, platform::WriteMode m,
                                                             std::error_code& e) override {
    return files.openFileForWriting(p, m, e);
  }
  std::optional<std::string> readWholeFile(const fs::path& p, std::size_t limit) override {
    return files.readWholeFile(p, limit);
  }
  std::error_code createDirectories(const fs::path& d) override { return files.createDirectories(d); }
  std::error_code createNewDirectory(const fs::path& d) override { return files.createNewDirectory(d); }
  Status createPrivateDirectories(const fs::path& d) override { return files.createPrivateDirectories(d); }
  std::error_code removeDirectoryTree(const fs::path& d) override { return files.removeDirectoryTree(d); }
  std::error_code removeFile(const fs::path& f) override { return files.removeFile(f); }
  std::error_code renamePath(const fs::path& f, const fs::path& t) override { return files.renamePath(f, t); }
  std::error_code listDirectory(const fs::path& d, std::vector<fs::path>& n) override {
    return files.listDirectory(d, n);
  }
  std::error_code flushDirectory(const fs::path& d) override { return files.flushDirectory(d); }
  std::error_code flushTree(const fs::path& d) override { return files.flushTree(d); }
  std::optional<platform::HeldFile> findHeldFile(const fs::path& p) override { return files.findHeldFile(p); }
  std::error_code freeSpace(const fs::path& p, std::uint64_t& b) override { return files.freeSpace(p, b); }
  std::unique_ptr<platform::FileLock> lockFile(const fs::path& p, std::error_code& e) override {
    return files.lockFile(p, e);
  }
  fs::path temporaryDirectory() override { return files.temporaryDirectory(); }

  std::optional<fs::path> roamingAppData() override { return system.roamingAppData(); }
  std::optional<fs::path> programData() override { return system.programData(); }
  bool isAdministrator() override { return system.isAdministrator(); }
  std::optional<fs::path> logDirectory() override { return system.logDirectory(); }
  std::optional<std::string> environmentVariable(std::string_view n) override {
    return system.environmentVariable(n);
  }
  bool registryKeyMayExist(platform::RegistryHive h, platform::RegistryView v, std::string_view k) override {
    return system.registryKeyMayExist(h, v, k);
  }
  std::optional<std::string> readRegistryString(platform::RegistryHive h, platform::RegistryView v,
                                                std::string_view k, std::string_view n) override {
    return system.readRegistryString(h, v, k, n);
  }
  fs::path windowsPath(std::string_view text) override { return system.windowsPath(text); }
  std::optional<std::string> processListing(std::string_view n) override { return system.processListing(n); }
  platform::SystemProxy& systemProxy() override { return system.systemProxy(); }
  [[noreturn]] void endProcess(int status, std::string_view lastWords) override {
    system.endProcess(status, lastWords);
  }

  std::optional<fs::path> pickFolder(std::string_view title) override { return desktop.pickFolder(title); }
  void setDialogOwner(std::uintptr_t window) override { desktop.setDialogOwner(window); }
  void openFolder(const fs::path& folder) override { desktop.openFolder(folder); }
  void openUrl(std::string_view url) override { desktop.openUrl(url); }
  std::vector<platform::FontFile> cjkFontCandidates() override { return desktop.cjkFontCandidates(); }

  bool startThread(std::function<void()> work) override { return threads.startThread(std::move(work)); }
  bool joinThreads(std::optional<std::chrono::milliseconds> bound = std::nullopt) override {
    return threads.joinThreads(bound);
  }
  std::chrono::steady_clock::time_point now() override { return threads.now(); }
  void sleepFor(std::chrono::milliseconds d) override { threads.sleepFor(d); }
  std::chrono::system_clock::time_point wallClock() override { return threads.wallClock(); }
};

}  // namespace vexto::testing
