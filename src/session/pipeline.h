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
#include "session/targets.h"
#include "session/worker_message.h"

namespace vexto::session {

// Where the steps report; none: nothing is reported on the way.
using ProgressSink = std::function<void(Progress)>;

// A package file ready to install.
struct PackageFile {
  std::filesystem::path path;
  std::optional<std::string> version;  // as the service declared it; none for a local file
  // Before each target after the first: the file is still what was checked. None for a local file, which
  // was never checked against anything.
  std::function<Status()> recheck = {};
};

// A check that every package file passes before anything is changed, whoever installs or checks it.
using PackageRule = std::function<Status(platform::FileSystem& files, const std::filesystem::path& package)>;

// The first half: downloads the package to destination, then checks its size and SHA-256 against what the
// service declared. A file that fails is removed; one that passed stays with the caller, and its recheck
// removes it when it no longer matches.
Result<PackageFile> obtainVerifiedPackage(platform::FileSystem& files, platform::System& system,
                                          platform::Threads& threads, const api::PackageInfo& package,
                                          const std::filesystem::path& destination, bool replaceDestination,
                                          api::DownloadStop* stop, const ProgressSink& progress);

struct InstalledTarget {
  install::InstallOutcome outcome;
  std::string summary;  // its line on the result screen
};

struct FileInstall {
  PackageFile package;
  TargetList targets;
  ProgressSink progress = {};
  std::vector<PackageRule> rules = {};  // beyond the built-in ones
};

// The second half: SketchUp must not run and the rules must pass; then each target in turn (under its
// folder's lock, with its own pre-flight and swap). On failure, done (when given) receives the targets
// installed before it, which stay installed.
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
Result<PackageCheck> checkPackageFile(platform::FileSystem& files, const std::filesystem::path& package,
                                      const std::optional<std::filesystem::path>& pluginsDir,
                                      const std::vector<PackageRule>& rules = {});

}  // namespace vexto::session
