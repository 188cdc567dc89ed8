#pragma once
// Installing a package into one SketchUp Plugins folder, and taking Vexto out of one, so that SketchUp only
// ever finds the complete previous or the complete new Vexto there: the package is written into a staging
// folder beside it, then each name is swapped in by renames, with a journal that lets the next run finish
// or undo a swap that a crash interrupted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/package.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::install {

struct InstallOutcome {
  std::filesystem::path pluginsDir;
  std::optional<std::string> previousVersion;  // as handed in
  std::uint64_t filesWritten = 0;
  // The package's top-level names besides Vexto and Vexto.rb, written into what was there.
  std::vector<std::string> alsoWritten;
};

// One run's hold on a Plugins folder: while it lives no other installation, installation of a file or
// uninstallation (in this program or another) works there. The system lets go of it when the process ends,
// however it ends.
class PluginsDirLock {
 public:
  const std::filesystem::path& dir() const { return dir_; }

 private:
  friend Result<PluginsDirLock> lockPluginsDir(platform::FileSystem&, platform::Threads&,
                                               const std::filesystem::path&);
  PluginsDirLock(std::filesystem::path dir, std::unique_ptr<platform::FileLock> lock)
      : dir_(std::move(dir)), lock_(std::move(lock)) {}
  std::filesystem::path dir_;
  std::unique_ptr<platform::FileLock> lock_;
};

// Takes the lock of an existing Plugins folder. While another run holds it, asks again for a few seconds,
// then fails with "另一个安装程序正在使用 {dir}，请稍后再试。" (ErrorKind::Busy), having changed nothing.
Result<PluginsDirLock> lockPluginsDir(platform::FileSystem& files, platform::Threads& threads,
                                      const std::filesystem::path& pluginsDir);

// After each piece written: the bytes written so far and the package's total (its declared sizes added up).
using WriteProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

// What a caller may add to an installation: progress while files are written, and how a too-long path is
// explained.
struct InstallOptions {
  WriteProgress onWritten;
  PathAdvice pathAdvice = PathAdvice::ShorterUserName;
};

// Opens and checks the package, creates the Plugins folder, writes every entry into a staging folder, then
// swaps Vexto and Vexto.rb into place whole, and each file of the package's other top-level names into what
// is there (a folder already there keeps what the package does not bring). On failure the Plugins
// folder is left as it was (a Plugins folder that had to be created stays), or, when a file held by another
// program keeps it from being put back, with the journal that lets the next run finish that. The folder's
// lock is held from before the recovery to the end of the clearing up. A file that another program holds for
// a moment is waited for (PatientFiles); one held longer is found before anything changes.
Result<InstallOutcome> installPackage(platform::FileSystem& files, platform::Threads& threads,
                                      const std::filesystem::path& packagePath,
                                      const std::filesystem::path& pluginsDir,
                                      const std::optional<std::string>& previousVersion,
                                      const InstallOptions& options = {});
// Takes Vexto and Vexto.rb out of the Plugins folder together: both or neither, each as whatever it is (a
// folder, a file, a link: the link itself). False when neither was there. True only once they are gone from
// the work names too.
Result<bool> removePreviousVersion(platform::FileSystem& files, platform::Threads& threads,
                                   const PluginsDirLock& lock);
// The same in a folder of its own: nothing when it is missing, else under its lock after the recovery.
Result<bool> removePreviousVersion(platform::FileSystem& files, platform::Threads& threads,
                                   const std::filesystem::path& pluginsDir);
// Brings a Plugins folder whose installation was cut off (a crash, a kill) back to the complete previous or
// the complete new version, and removes what that installation left behind, and whatever else sits at the
// work names. Every installation and removal does this first.
Status recoverInterruptedInstall(platform::FileSystem& files, platform::Threads& threads,
                                 const PluginsDirLock& lock);
// The same under the folder's own lock.
Status recoverInterruptedInstall(platform::FileSystem& files, platform::Threads& threads,
                                 const std::filesystem::path& pluginsDir);
// Writes every entry below dir; returns the number of files written. Messages name each entry's path below
// shownAs (dir when empty), the folder the entries are meant for.
Result<std::uint64_t> extractPackage(platform::FileSystem& files, PackageArchive& archive,
                                     const std::filesystem::path& dir,
                                     const std::filesystem::path& shownAs = {},
                                     const std::function<void(std::uint64_t written)>& onWritten = {});

}  // namespace vexto::install
