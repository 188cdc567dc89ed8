// libFuzzer target: any bytes as a package file, opened and checked as an installation does. A package that
// is refused must not change anything on the disk; one that is accepted names only paths inside the Plugins
// folder, and is then installed into a throw-away Plugins folder holding a previous version, through a
// platform that stops the run at any change outside that folder and that may fail one operation or die
// part-way (chosen from the input's hash). After the next run's recovery the folder holds either exactly what
// it held before (the installation failed) or the previous content with Vexto and Vexto.rb replaced by what a
// clean installation writes and the package's other files written over what was there (it succeeded).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "fake_platform.h"
#include "install/install.h"
#include "install/package.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace install = vexto::install;
namespace platform = vexto::platform;
using vexto::testing::FaultyFileSystem;
using Snapshot = std::map<std::string, std::string>;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "broken rule: %s\n", what.c_str());
  std::abort();
}

void require(bool holds, const std::string& what) {
  if (!holds) fail(what);
}

bool isInside(const fs::path& path, const fs::path& dir) {
  const fs::path relative = path.lexically_normal().lexically_relative(dir.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";  // the folder itself is "."
}

// Every change to the disk stays inside one folder; with `frozen` no change is allowed at all.
class FencedFileSystem final : public FaultyFileSystem {
 public:
  FencedFileSystem(fs::path fence, bool frozen) : fence_(std::move(fence)), frozen_(frozen) {}

  std::unique_ptr<platform::WritableFile> openFileForWriting(const fs::path& path, platform::WriteMode mode,
                                                             std::error_code& error) override {
    check("write", path);
    return FaultyFileSystem::openFileForWriting(path, mode, error);
  }
  std::error_code createDirectories(const fs::path& dir) override {
    check("create", dir);
    return FaultyFileSystem::createDirectories(dir);
  }
  std::error_code removeDirectoryTree(const fs::path& dir) override {
    check("remove tree", dir);
    return FaultyFileSystem::removeDirectoryTree(dir);
  }
  std::error_code removeFile(const fs::path& file) override {
    check("remove", file);
    return FaultyFileSystem::removeFile(file);
  }
  std::error_code renamePath(const fs::path& from, const fs::path& to) override {
    check("rename from", from);
    check("rename to", to);
    return FaultyFileSystem::renamePath(from, to);
  }
  std::unique_ptr<platform::FileLock> lockFile(const fs::path& path, std::error_code& error) override {
    check("lock", path);
    return FaultyFileSystem::lockFile(path, error);
  }
  // Durability is not what this run looks at, and a flush of the whole file system costs.
  std::error_code flushTree(const fs::path&) override { return {}; }

 private:
  void check(const char* what, const fs::path& path) const {
    if (frozen_) fail(std::string(what) + " for a refused package: " + path.string());
    if (!isInside(path, fence_)) fail(std::string(what) + " outside the Plugins folder: " + path.string());
  }
  fs::path fence_;
  bool frozen_;
};

struct Area {
  fs::path root, package, plugins, reference;
};

const Area& area() {
  // Never destroyed: the exit handler that removes the folder still needs it.
  static const Area* made = [] {
    std::string pattern = (fs::temp_directory_path() / "vexto-package-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("no temporary folder");
    const fs::path root = pattern;
    // Both Plugins folders have paths of the same length: the path-length rule treats them alike.
    return new Area{root, root / "package.rbz", root / "a" / "Plugins", root / "b" / "Plugins"};
  }();
  static const bool removedAtExit = std::atexit([] {
                                      std::error_code ignored;
                                      fs::remove_all(area().root, ignored);
                                    }) == 0;
  (void)removedAtExit;
  return *made;
}

Snapshot snapshotOrEmpty(const fs::path& dir) {
  std::error_code error;
  return fs::exists(dir, error) ? vexto::testing::snapshotOf(dir) : Snapshot{};
}

std::string topName(const std::string& relative) {
  return relative.substr(0, relative.find('/'));
}

std::uint64_t hashOf(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

// What the Plugins folder holds before the installation: a previous version and things of others.
void writePreviousVersion(const fs::path& plugins) {
  vexto::testing::writeFile(plugins / "Vexto" / "old.rb", "old");
  vexto::testing::writeFile(plugins / "Vexto" / "lib" / "x.rb", "x");
  vexto::testing::writeFile(plugins / "Vexto.rb", "old entry");
  vexto::testing::writeFile(plugins / "other.rb", "other");
  vexto::testing::writeFile(plugins / "keep" / "a.txt", "a");
}

// One fault for the installation, or none; the same input always meets the same one.
void injectFault(FaultyFileSystem& files, std::uint64_t hash) {
  using Op = FaultyFileSystem::FileOp;
  static constexpr Op OPS[] = {
      Op::OpenForWriting, Op::CreateDirectories, Op::RemoveDirectoryTree, Op::RemoveFile,
      Op::Rename,         Op::ListDirectory,     Op::FlushDirectory,      Op::CheckHeldOpen};
  const std::uint64_t pick = hash >> 8;
  switch (hash % 8) {
    case 4:
      files.diskFullAfterBytes = pick % 4096;
      break;
    case 5:
      files.dieAfterChanges = pick % 48;
      break;
    case 6:
      files.injectFault(OPS[pick % std::size(OPS)], {}, platform::FileFault::InUse);
      break;
    default:
      break;
  }
}

void checkAcceptedNames(install::PackageArchive& archive, const fs::path& plugins) {
  for (std::uint64_t i = 0; i < archive.entryCount(); ++i) {
    const std::string name = archive.entryName(i);
    const auto enclosed = install::enclosedEntryPath(name);
    require(enclosed.has_value(), "accepted entry without an enclosed path: " + name);
    const fs::path out = platform::joinWindowsRelative(plugins, *enclosed);
    require(isInside(out, plugins), "accepted entry outside the folder: " + name);
    const auto components = install::resolvedComponents(*enclosed);
    require(components.empty() || !install::isWorkName(components.front()),
            "accepted entry on a work name: " + name);
  }
}

void installAccepted(std::uint64_t hash) {
  const Area& at = area();
  const std::uint64_t freeBytes = 1 << 20;
  vexto::testing::FakeThreads threads;  // the lock's waits take no time

  FencedFileSystem clean(at.reference, false);
  clean.freeBytes = freeBytes;
  const auto reference = install::installPackage(clean, threads, at.package, at.reference, std::nullopt);
  const Snapshot written = snapshotOrEmpty(at.reference);
  for (const auto& [relative, content] : written)
    require(!install::isWorkName(topName(relative)), "work name left behind: " + relative);

  const bool hadPluginsDir = (hash >> 3) % 8 != 0;
  if (hadPluginsDir) writePreviousVersion(at.plugins);
  const Snapshot before = snapshotOrEmpty(at.plugins);
  // Vexto and Vexto.rb are replaced whole; the package's other names are written into what is there, and a
  // file of the package where a folder is refuses the installation.
  Snapshot expected;
  bool clash = false;
  for (const auto& [relative, content] : before) {
    if (topName(relative) == "Vexto" || topName(relative) == "Vexto.rb") continue;
    expected[relative] = content;
    const auto brought = written.find(relative);
    clash = clash || (brought != written.end() && content == "dir" && brought->second != "dir");
  }
  for (const auto& [relative, content] : written) expected[relative] = content;

  FencedFileSystem faulty(at.plugins, false);
  faulty.freeBytes = freeBytes;
  injectFault(faulty, hash);
  const bool faultFree = !faulty.diskFullAfterBytes && !faulty.dieAfterChanges && faulty.fileFaults.empty();
  const auto outcome = install::installPackage(faulty, threads, at.package, at.plugins, "1.0");
  if (faultFree)
    require(outcome.ok() == (reference.ok() && !clash), "installation and clean installation disagree");
  if (outcome) {
    require(reference.ok(), "installed where a clean installation failed");
    require(outcome->filesWritten == reference->filesWritten, "a different number of files written");
    require(outcome->previousVersion == std::optional<std::string>("1.0"), "previous version changed");
  }

  // The next run, on a healthy system, finishes or undoes what was left.
  FencedFileSystem next(at.plugins, false);
  if (hadPluginsDir || fs::exists(at.plugins)) {
    const auto recovered = install::recoverInterruptedInstall(next, threads, at.plugins);
    if (!recovered) fail("recovery failed: " + recovered.error());
  }
  const Snapshot after = snapshotOrEmpty(at.plugins);
  if (outcome)
    require(after == expected, "the installed folder is not the previous one with the package's names");
  else
    require(after == before, "a failed installation changed the folder: " + outcome.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Area& at = area();
  vexto::testing::writeFile(at.package, std::string_view(reinterpret_cast<const char*>(data), size));

  FencedFileSystem frozen(at.plugins, true);
  vexto::testing::FakeThreads threads;
  bool accepted = false;
  if (auto archive = install::openPackage(frozen, at.package)) {
    // Names measured as Windows and as this system measure them; the installation here uses the latter.
    for (const auto unit : {install::NameUnit::Utf16, install::NameUnit::Bytes}) {
      if (!install::scanPackage(*archive, unit)) continue;
      checkAcceptedNames(*archive, at.plugins);
      accepted = unit == platform::nameUnit();
    }
  }
  if (!accepted) {
    // Refused by the checks: the installation refuses it too, before any change.
    require(!install::installPackage(frozen, threads, at.package, at.plugins, std::nullopt),
            "refused, then installed");
    return 0;
  }
  installAccepted(hashOf(data, size));
  std::error_code ignored;
  fs::remove_all(at.root / "a", ignored);
  fs::remove_all(at.root / "b", ignored);
  return 0;
}
