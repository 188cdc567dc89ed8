// Detection over a Wine prefix holding all 16 SketchUp years, against the file-system work it cannot avoid:
// stat of every path it tests, reading the version files it opens and the registry files. Prints figures.
//   detect_bench [ITERATIONS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "platform/platform.h"
#include "platform/wine_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace vexto;
using Clock = std::chrono::steady_clock;

// Builds a temporary Wine prefix and runs detection in it once through recording wrappers, to
// learn which paths it tests and how many registry strings it reads. That list and that count then
// drive loops that do the same file-system work directly, and detection is timed against them. The
// recorded run therefore has to come before the timed ones, which use the real platform without
// wrappers so that recording adds nothing to the figures. Each iteration adds to one duration per
// kind of run, and the report divides these by the number of iterations.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The plainest whole-file read: one buffer of the file's size, read() until the end.
std::string readAll(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info;
  std::string bytes;
  // If fstat fails, the buffer stays empty, the loop below does not run and the result is an empty
  // string, the same as for a file that cannot be opened.
  if (::fstat(fd, &info) == 0) bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  // One read may return fewer bytes than asked for, so the next goes on at done. A 0, when the
  // file has become shorter, or an error ends the loop.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts off the zero bytes that an early end leaves behind: with 100 bytes expected and 60 read,
  // the string ends up with 60.
  bytes.resize(done);
  return bytes;
}

// Records the paths detection tests; answers through the real file system.
class RecordingFileSystem final : public platform::FileSystem {
 public:
  explicit RecordingFileSystem(platform::FileSystem& real) : real_(real) {}
  std::vector<fs::path> tested;
  bool pathExists(const fs::path& path) override {
    // Recorded whatever the answer is, and again for each repeat, so the reference loops stat a
    // path as often as detection tested it.
    tested.push_back(path);
    return real_.pathExists(path);
  }
  fs::path temporaryDirectory() override { return real_.temporaryDirectory(); }
  // This and the other forwarding methods record nothing; a path that detection looks at only
  // through them does not appear in the stat loops.
  platform::PathKind pathKind(const fs::path& p) override { return real_.pathKind(p); }
  platform::PathKind targetKind(const fs::path& p) override { return real_.targetKind(p); }
  std::unique_ptr<platform::ReadableFile> openFileForReading(const fs::path& p, std::error_code& e) override {
    return real_.openFileForReading(p, e);
  }
  std::unique_ptr<platform::WritableFile> openFileForWriting(const fs::path& p, platform::WriteMode m,
                                                             std::error_code& e) override {
    return real_.openFileForWriting(p, m, e);
  }
  std::optional<std::string> readWholeFile(const fs::path& p, std::size_t limit) override {
    return real_.readWholeFile(p, limit);
  }
  std::error_code createDirectories(const fs::path& d) override { return real_.createDirectories(d); }
  std::error_code removeDirectoryTree(const fs::path& d) override { return real_.removeDirectoryTree(d); }
  std::error_code removeFile(const fs::path& f) override { return real_.removeFile(f); }
  std::error_code renamePath(const fs::path& f, const fs::path& t) override { return real_.renamePath(f, t); }
  std::error_code listDirectory(const fs::path& d, std::vector<fs::path>& n) override {
    return real_.listDirectory(d, n);
  }
  std::error_code flushDirectory(const fs::path& d) override { return real_.flushDirectory(d); }
  std::error_code flushTree(const fs::path& d) override { return real_.flushTree(d); }
  std::optional<platform::HeldFile> findHeldFile(const fs::path& p) override { return real_.findHeldFile(p); }
  std::error_code freeSpace(const fs::path& p, std::uint64_t& b) override { return real_.freeSpace(p, b); }
  std::optional<platform::FileId> fileId(const fs::path& p) override { return real_.fileId(p); }
  bool ownedByThisUser(const fs::path& p) override { return real_.ownedByThisUser(p); }
  std::error_code createNewDirectory(const fs::path& d) override { return real_.createNewDirectory(d); }
  std::unique_ptr<platform::FileLock> lockFile(const fs::path& p, std::error_code& e) override {
    return real_.lockFile(p, e);
  }

 private:
  // Borrowed, not owned: the wrapped file system must outlive the recorder.
  platform::FileSystem& real_;
};

// Counts the registry reads of detection; answers through the real system.
class RecordingSystem final : public platform::System {
 public:
  explicit RecordingSystem(platform::System& real) : real_(real) {}
  std::size_t registryReads = 0;
  std::optional<fs::path> roamingAppData() override { return real_.roamingAppData(); }
  std::optional<fs::path> programData() override { return real_.programData(); }
  bool isAdministrator() override { return real_.isAdministrator(); }
  std::optional<fs::path> logDirectory() override { return real_.logDirectory(); }
  std::optional<std::string> environmentVariable(std::string_view n) override {
    return real_.environmentVariable(n);
  }
  bool registryKeyMayExist(platform::RegistryHive h, platform::RegistryView v, std::string_view k) override {
    return real_.registryKeyMayExist(h, v, k);
  }
  std::optional<std::string> readRegistryString(platform::RegistryHive h, platform::RegistryView v,
                                                std::string_view k, std::string_view n) override {
    // Counts the call whether or not a value is found. registryKeyMayExist passes through
    // uncounted, so the total covers string reads only.
    ++registryReads;
    return real_.readRegistryString(h, v, k, n);
  }
  fs::path windowsPath(std::string_view text) override { return real_.windowsPath(text); }
  std::optional<std::string> processListing(std::string_view n) override { return real_.processListing(n); }
  platform::SystemProxy& systemProxy() override { return real_.systemProxy(); }

 private:
  platform::System& real_;
};

// A changed modification time makes the next detection read and parse the registry files again, as the
// first detection of a process does.
void touch(const fs::path& path) {
  // The first entry is the access time, the second the modification time. With UTIME_NOW in the
  // nanoseconds the seconds are ignored and the current time is set.
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number. Raising that and negative values to 1 keeps the
  // divisions by the count below away from zero.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // The process id keeps the prefixes of benchmarks that run at the same time apart.
  const fs::path prefix = fs::temp_directory_path() / ("vexto-detect-bench-" + std::to_string(getpid()));
  fs::create_directories(prefix / "drive_c");
  fs::create_directories(prefix / "dosdevices");
  // The link's target is relative to the folder of the link, so dosdevices/c: leads to the drive_c
  // beside it wherever the prefix lies.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");

  // A system.reg the size of a fresh Wine prefix's (~1.7 MB, ~8,700 keys), the SketchUp keys among them.
  std::string system =
      "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
  // These keys only give the file its bulk. Their ids run from 100000 to 108699, so no key
  // repeats.
  for (int i = 0; i < 8700; ++i) {
    // Backslashes are escaped twice, once for C++ and once for the registry format: four in the
    // source are two in the file and one in the parsed key.
    system += "[Software\\\\Classes\\\\CLSID\\\\{" + std::to_string(100000 + i) +
              "-0000-0000-C000-000000000046}] 1\n";
    system += "#time=1dd8cff6759ad08\n@=\"Filler object " + std::to_string(i) + "\"\n";
    system +=
        "\"ThreadingModel\"=\"Both\"\n\"InprocServer32\"=str(2):\"%SystemRoot%\\\\system32\\\\ole32.dll\"\n";
    system += "\"Flags\"=hex:01,00,00,00,02,00,00,00,03,00,00,00,04,00,00,00,05,00,00,00,06,00,00,00\n\n";
  }
  std::string user =
      "WINE REGISTRY Version 2\n#arch=win64\n\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1\n"
      "\"AppData\"=\"C:\\\\users\\\\bench\\\\AppData\\\\Roaming\"\n";
  // The same folder as the AppData value above, with drive_c standing for C:. The two have to be
  // changed together.
  const fs::path roaming = prefix / "drive_c/users/bench/AppData/Roaming";
  // 2017 to 2032 inclusive makes the 16 years that the check on the targets expects.
  for (int year = 2017; year <= 2032; ++year) {
    const std::string y = std::to_string(year);
    // Half the years in the 64-bit view, half in the 32-bit one, so the probe walks both.
    system += std::string("[Software\\\\") + (year % 2 ? "Wow6432Node\\\\" : "") + "SketchUp\\\\SketchUp " +
              y + "] 1\n\"InstallLocation\"=\"C:\\\\Program Files\\\\SketchUp\\\\SketchUp " + y +
              "\\\\\"\n\n";
    writeFile(prefix / ("drive_c/Program Files/SketchUp/SketchUp " + y + "/SketchUp.exe"), "MZ");
    const fs::path plugins = roaming / ("SketchUp/SketchUp " + y + "/SketchUp/Plugins");
    // Both version files of a year carry the same version, 1.2024 for 2024. The reference loops
    // read only this one.
    writeFile(plugins / "Vexto/release_manifest.json",
              "{\"name\": \"Vexto\", \"plugin_version\": \"1." + y + "\", \"files\": 120}\n");
    writeFile(plugins / "Vexto.rb", "module Vexto\n  register(:PLUGIN_VERSION, '1." + y + "')\nend\n");
  }
  writeFile(prefix / "system.reg", system);
  writeFile(prefix / "user.reg", user);
  // The last argument, 1, replaces a WINEPREFIX inherited from the environment, so the benchmark's
  // own prefix is the one named there.
  setenv("WINEPREFIX", prefix.c_str(), 1);

  platform::Platform& real = platform::systemPlatform();
  RecordingFileSystem recordingFiles(real);
  RecordingSystem recordingSystem(real);
  const std::vector<detect::InstallTarget> targets =
      detect::detectInstallTargets(recordingFiles, recordingSystem);
  // Any other number means that the prefix built above and detection disagree, and timings of such
  // a run would not describe 16 installations.
  if (targets.size() != 16) {
    std::fprintf(stderr, "expected 16 targets, found %zu\n", targets.size());
    return 1;
  }
  const std::vector<fs::path> tested = recordingFiles.tested;

  const std::size_t registryReads = recordingSystem.registryReads;
  Clock::duration cold{}, warm{}, statOnly{}, statWarm{}, statRead{}, parseOnly{};
  // Collects a result from each timed piece of work and is printed at the end, so the optimiser
  // cannot drop that work as unused.
  std::size_t sink = 0;
  for (int i = 0; i < iterations; ++i) {
    // Both files are touched before the clock starts, so the cost of touching them stays out of
    // the cold figure.
    touch(prefix / "system.reg");
    touch(prefix / "user.reg");
    auto start = Clock::now();
    sink += detect::detectInstallTargets(real, real).size();
    cold += Clock::now() - start;

    start = Clock::now();
    // Has to follow the cold run with no touch in between, since it measures detection while the
    // registry files are unchanged.
    sink += detect::detectInstallTargets(real, real).size();
    warm += Clock::now() - start;

    start = Clock::now();
    struct stat info;
    // Adds 1 for a path that exists and 0 for one that does not; a missing path still costs its
    // stat and is timed too.
    for (const fs::path& path : tested) sink += ::stat(path.c_str(), &info) == 0;
    statOnly += Clock::now() - start;

    // The reference for a repeated run: those stats, one stat of a registry file per registry read (the
    // freshness check), and reading the 16 manifests whole.
    start = Clock::now();
    for (const fs::path& path : tested) sink += ::stat(path.c_str(), &info) == 0;
    // All of these stats go to system.reg, whichever file a read was answered from; only their
    // number is modelled.
    for (std::size_t r = 0; r < registryReads; ++r)
      sink += ::stat((prefix / "system.reg").c_str(), &info) == 0;
    for (const detect::InstallTarget& target : targets)
      sink += readAll(target.pluginsDir / "Vexto/release_manifest.json").size();
    statWarm += Clock::now() - start;

    // The reference for a cold run: those stats, plus reading both registry files and the 16 manifests whole.
    start = Clock::now();
    // The stats are done again instead of adding up earlier sums, so statRead is a complete total
    // that cold can be divided by directly.
    for (const fs::path& path : tested) sink += ::stat(path.c_str(), &info) == 0;
    for (std::size_t r = 0; r < registryReads; ++r)
      sink += ::stat((prefix / "system.reg").c_str(), &info) == 0;
    sink += readAll(prefix / "system.reg").size() + readAll(prefix / "user.reg").size();
    for (const detect::InstallTarget& target : targets)
      sink += readAll(target.pluginsDir / "Vexto/release_manifest.json").size();
    statRead += Clock::now() - start;

    // Read before the clock starts and moved into the parser, so parseOnly covers the parsing and
    // the one lookup but not the file access.
    std::string text = readAll(prefix / "system.reg");
    start = Clock::now();
    const platform::WineRegistryFile parsed(std::move(text));
    // 2024 is even, so its key was written without Wow6432Node and this path finds it.
    sink += parsed.value("Software\\SketchUp\\SketchUp 2024", "InstallLocation").has_value();
    parseOnly += Clock::now() - start;
  }
  const double n = iterations;
  std::printf(
      "detection over a Wine prefix with 16 SketchUp years (%zu paths tested, system.reg %.1f MB), %d runs\n",
      tested.size(), static_cast<double>(system.size()) / 1e6, iterations);
  std::printf("  detect, registry files changed (as a process's first run): %8.1f us\n",
              microseconds(cold) / n);
  std::printf("  detect, registry files unchanged (parsed files reused):    %8.1f us\n",
              microseconds(warm) / n);
  std::printf("  stat of the same %zu paths:                                %8.1f us\n", tested.size(),
              microseconds(statOnly) / n);
  std::printf("  + a stat per registry read (%zu) + reading the manifests:  %8.1f us\n", registryReads,
              microseconds(statWarm) / n);
  std::printf("  + reading both registry files:                             %8.1f us\n",
              microseconds(statRead) / n);
  std::printf("  parsing system.reg into its key index:                     %8.1f us\n",
              microseconds(parseOnly) / n);
  // Both totals cover the same number of iterations, so n cancels out. A ratio of 1.00 would mean
  // that detection takes no longer than the file-system work it is compared with.
  std::printf("  ratio repeated detect / its file-system work:  %.2f\n",
              microseconds(warm) / microseconds(statWarm));
  std::printf("  ratio first detect / its file-system work:     %.2f\n",
              microseconds(cold) / microseconds(statRead));
  // Goes to stderr so that stdout holds the figures alone.
  std::fprintf(stderr, "(%zu)\n", sink);
  // remove_all deletes the dosdevices/c: link itself and does not follow it; drive_c goes as a
  // folder of the prefix.
  fs::remove_all(prefix);
  return 0;
}
