#pragma once
// An installation in two halves, the same for the window and the console program: obtaining a package file
// that is what the version service declared, and installing a package file into Plugins folders. A check
// that belongs to every installation goes here, so that `install`, `install-file`, `check` and the window
// all make it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/download.h"
#include "api/package_info.h"
#include "install/install.h"
#include "platform/platform.h"
#include "platform/result.h"
#include "session/package_signature.h"
#include "session/targets.h"
#include "session/worker_message.h"

namespace vexto::session {

// Where the steps report; none: nothing is reported on the way.
using ProgressSink = std::function<void(Progress)>;

// A package file ready to install.
struct PackageFile {
  std::filesystem::path path;
  // As the service declared it, or as the vendor's signature names it; none for an unsigned local file.
  std::optional<std::string> version;
  // Before each target after the first: the file is still what was checked. None for a local file, which
  // was read only once.
  std::function<Status()> recheck = {};
  bool signatureChecked = false;  // false only where no vendor keys are configured
};

// A check that every package file passes before anything is changed, whoever installs or checks it.
using PackageRule = std::function<Status(platform::FileSystem& files, const std::filesystem::path& package)>;

// Where the service's package goes and how its download may be stopped.
struct Download {
  std::filesystem::path destination;
  bool replaceDestination = false;
  api::DownloadStop* stop = nullptr;
};

// The first half: with vendor keys, reads the package's signature (refused before any download when it
// cannot be had); downloads the package, then checks its size, SHA-256 and signature against what the service
// declared. A file that fails is removed; one that passed stays with the caller, and its recheck removes it
// when it no longer matches.
Result<PackageFile> obtainVerifiedPackage(platform::FileSystem& files, platform::System& system,
                                          platform::Threads& threads, const api::PackageInfo& package,
                                          const VendorKeys& keys, const Download& download,
                                          const ProgressSink& progress);

// A package file the user has: with vendor keys, checked against its signature (signatureFile, else
// PACKAGE.minisig beside it), whose version it then carries.
Result<PackageFile> openLocalPackage(platform::FileSystem& files, const VendorKeys& keys,
                                     const std::filesystem::path& path,
                                     const std::optional<std::filesystem::path>& signatureFile);

struct InstalledTarget {
  std::optional<install::InstallOutcome> outcome;  // none: left as it was, and the summary says why
  std::string summary;                             // its line on the result screen
};

struct FileInstall {
  PackageFile package;
  TargetList targets;
  ProgressSink progress = {};
  std::vector<PackageRule> rules = {};  // beyond the built-in ones
  // A target holding a newer Vexto than a package of known version gets it only when the user said so;
  // otherwise it is left as it is.
  bool allowDowngrade = false;
};

// The second half: SketchUp must not run and the rules must pass; then each target in turn (under its
// folder's lock, with its own pre-flight and swap). On failure, done (when given) receives the targets
// finished before it; those installed stay installed.
Result<std::vector<InstalledTarget>> installPackageFile(platform::FileSystem& files, platform::System& system,
                                                        platform::Threads& threads,
                                                        const FileInstall& request,
                                                        std::vector<InstalledTarget>* done = nullptr);

struct PackageCheck {
  std::uint64_t longestEntryPathChars = 0;
  std::vector<std::string> alsoWritten;  // the top-level names besides Vexto and Vexto.rb
};

// What installing would check of a package file, with the path-length rule of pluginsDir when given;
// writes nothing.
Result<PackageCheck> checkPackageFile(platform::FileSystem& files, const PackageFile& package,
                                      const std::optional<std::filesystem::path>& pluginsDir,
                                      const std::vector<PackageRule>& rules = {});

}  // namespace vexto::session
