#pragma once
// The faults a test injects into file work, shared by the fakes: the same knobs whether the files are on the
// real disk (FaultyFileSystem) or in memory (MemoryFileSystem).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace vexto::testing {

class FileFaults {
 public:
  enum class FileOp {
    OpenForReading,
    OpenForWriting,
    CreateDirectories,
    RemoveDirectoryTree,
    RemoveFile,
    Rename,
    ListDirectory,
    FlushDirectory,
    FlushTree,
    CheckHeldOpen,  // a file below the folder held open, as Windows reports it
  };
  struct InjectedFault {
    FileOp op;
    std::string path;  // the path text the operation names (a rename: its source); empty: any path
    std::error_code error;
  };
  // Operations that fail with their error, every time, without touching the files.
  std::vector<InjectedFault> fileFaults;
  // Writes through files opened here fail with the disk-full error once this many bytes in all have gone in;
  // the write that crosses the line first writes what still fits, as a filling disk does.
  std::optional<std::uint64_t> diskFullAfterBytes;
  std::uint64_t bytesWritten = 0;
  // Lock files (path texts) that another run holds: lockFile fails for them as the system reports a held
  // lock.
  std::set<std::string> heldLocks;
  int lockAttempts = 0;
  // The answer of freeSpace; absent: the fake's own.
  std::optional<std::uint64_t> freeBytes;
  // The process dying: after this many changes to the files (a directory made, a file opened for writing, a
  // write, a removal, a rename) every further change fails and leaves the files alone, as after a kill.
  std::optional<std::uint64_t> dieAfterChanges;
  std::uint64_t changes = 0;

  // A hold that passes, as a virus scanner's: the file operation numbered `at` (every operation counts, from
  // 0, a faulted one too) fails as in use, and so do the next `times - 1` operations naming the same path.
  struct PassingHold {
    std::uint64_t at = 0;
    int times = 1;
  };
  std::optional<PassingHold> passingHold;
  // Called as each operation starts, before any fault: for another program acting at a given moment.
  std::function<void(FileOp, const std::string& path)> beforeOperation;
  // Operations counted so far, for choosing `at`.
  std::uint64_t operations() const { return operations_; }
  // The holding program lets go.
  void endHolds() {
    passingHold.reset();
    heldLeft_ = 0;
  }

  // Makes op on path (any path when empty) fail as the system reports fault, e.g. a rename refused as in use.
  void injectFault(FileOp op, const std::filesystem::path& path, platform::FileFault fault) {
    fileFaults.push_back(
        {op, path.empty() ? std::string() : platform::pathToText(path), platform::fileFaultError(fault)});
  }

 protected:
  // Counts one change to the files; fails once the process is to be dead.
  std::error_code change() {
    if (dieAfterChanges && changes >= *dieAfterChanges)
      return platform::fileFaultError(platform::FileFault::AccessDenied);
    ++changes;
    return {};
  }

  std::error_code faultOf(FileOp op, const std::filesystem::path& path) {
    const std::string text = platform::pathToText(path);
    if (beforeOperation) beforeOperation(op, text);
    const std::uint64_t number = operations_++;
    if (heldLeft_ > 0 && text == heldPath_) {
      --heldLeft_;
      return platform::fileFaultError(platform::FileFault::InUse);
    }
    if (passingHold && number == passingHold->at) {
      heldPath_ = text;
      heldLeft_ = passingHold->times - 1;
      return platform::fileFaultError(platform::FileFault::InUse);
    }
    for (const InjectedFault& fault : fileFaults)
      if (fault.op == op && (fault.path.empty() || fault.path == text)) return fault.error;
    return {};
  }

  // One write as a change, of which only what fits under diskFullAfterBytes reaches sink.
  std::error_code countedWrite(std::string_view bytes,
                               const std::function<std::error_code(std::string_view)>& sink) {
    if (auto error = change()) return error;
    const std::uint64_t limit = diskFullAfterBytes.value_or(UINT64_MAX);
    const std::uint64_t room = limit - std::min(limit, bytesWritten);
    const std::string_view fits =
        bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size())));
    if (auto error = sink(fits)) return error;
    bytesWritten += fits.size();
    if (fits.size() < bytes.size()) return platform::fileFaultError(platform::FileFault::DiskFull);
    return {};
  }

 private:
  std::uint64_t operations_ = 0;
  std::string heldPath_;  // of the passing hold, while it lasts
  int heldLeft_ = 0;
};

}  // namespace vexto::testing
