// install-file stopped at many instants of an upgrade, as a power cut or kill -9 stops it: wherever it
// stops, Vexto and Vexto.rb are each absent or complete (old or new), and the next run brings the Plugins
// folder back to the complete old or the complete new version with nothing left over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "platform/platform.h"
#include "test_support.h"
#include "zip_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vexto {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::runCli;
using testing::snapshotOf;
using testing::TempDir;
using testing::zipDir;
using testing::ZipEntrySpec;
using testing::zipFile;
using Snapshot = std::map<std::string, std::string>;

std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

Snapshot within(const Snapshot& state, std::string_view name) {
  Snapshot part;
  for (const auto& [path, what] : state)
    if (path == name || path.starts_with(std::string(name) + "/")) part[path] = what;
  return part;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<ZipEntrySpec> oldEntries = {zipFile("Vexto.rb", "require 'Vexto/main' # 1.0\n"),
                                            zipDir("Vexto/")};
    for (int i = 0; i < 40; ++i)
      oldEntries.push_back(zipFile("Vexto/old/f" + std::to_string(i) + ".rb", "old " + std::to_string(i)));
    oldEntries.push_back(zipFile("VextoHelper/h.rb", "old helper"));
    testing::writeZip(oldPackage, oldEntries);

    // The new version: many small files in several folders and one large file.
    std::vector<ZipEntrySpec> newEntries = {zipFile("Vexto.rb", "require 'Vexto/main' # 2.0\n"),
                                            zipDir("Vexto/")};
    for (int d = 0; d < 6; ++d)
      for (int i = 0; i < 20; ++i)
        newEntries.push_back(zipFile("Vexto/d" + std::to_string(d) + "/f" + std::to_string(i) + ".rb",
                                     std::string(100 + 37 * i, static_cast<char>('a' + d)), i % 2 ? 8 : 0));
    std::string large;
    for (int i = 0; large.size() < (4u << 20); ++i)
      large += "line " + std::to_string(i % 997) + std::string(50, '.') + "\n";
    newEntries.push_back(zipFile("Vexto/large.bin", large, 8));
    newEntries.push_back(zipFile("VextoHelper/h.rb", "new helper"));
    newEntries.push_back(zipFile("readme.txt", "new top-level file"));
    testing::writeZip(newPackage, newEntries);

    ZipEntrySpec bad = zipFile("Vexto/bad.rb", "bad", 8);
    bad.badCrc = true;
    testing::writeZip(damagedPackage, {zipFile("Vexto.rb", "damaged"), bad});

    testing::writeFile(platform::joinPath(pristine, "other.rb"), "someone else's plugin");
    fs::create_directories(plugins.parent_path());
    ASSERT_EQ(install(oldPackage, pristine).code, 0);
    oldState = snapshotOf(pristine);
    fs::copy(pristine, plugins, fs::copy_options::recursive);
    ASSERT_EQ(install(newPackage, plugins).code, 0);
    newState = snapshotOf(plugins);
    ASSERT_NE(oldState, newState);
  }

  static CliRun install(const fs::path& package, const fs::path& dir) {
    return runCli({"install-file", text(package), "--plugins-dir", text(dir)});
  }
  std::vector<std::string> installNewArgs() const {
    return {"install-file", text(newPackage), "--plugins-dir", text(plugins)};
  }

  void resetToOld() {
    fs::remove_all(plugins);
    fs::copy(pristine, plugins, fs::copy_options::recursive);
  }

  // What SketchUp would find right after the cut, and what the next run (a damaged package, which fails
  // only after the recovery) leaves. Returns whether the recovery went to the new version.
  bool checkCutAndRecovery(const std::string& label) {
    const Snapshot cut = snapshotOf(plugins);
    for (const std::string_view name : {"Vexto", "Vexto.rb"}) {
      const Snapshot part = within(cut, name);
      EXPECT_TRUE(part.empty() || part == within(oldState, name) || part == within(newState, name))
          << label << ": " << name << " is not one complete version";
    }
    const CliRun next = install(damagedPackage, plugins);
    EXPECT_EQ(next.code, 1) << label;
    EXPECT_EQ(next.err, "安装包内 Vexto/bad.rb 的数据已损坏（校验和不符）\n") << label;
    const Snapshot recovered = snapshotOf(plugins);
    EXPECT_TRUE(recovered == oldState || recovered == newState) << label << ": leftovers or a mixed version";
    return recovered == newState;
  }

  TempDir dir;
  fs::path oldPackage = dir / "old.rbz";
  fs::path newPackage = dir / "new.rbz";
  fs::path damagedPackage = dir / "damaged.rbz";
  fs::path pristine = dir / "pristine/Plugins";
  fs::path plugins = dir / "Users/张伟/SketchUp 2024/Plugins";
  Snapshot oldState, newState;
};

// Progress as the file system shows it, the readiness signal for a kill: each instant waits (bounded) until
// the Plugins folder shows that step, or the run ends first.
TEST_F(KillTest, StoppedWhenTheFolderShowsEachStep) {
  const auto count = [](const fs::path& root) {
    std::error_code ignored;
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(root, ignored); !ignored && it != fs::end(it);
         it.increment(ignored))
      ++n;
    return n;
  };
  const fs::path stage = platform::joinPath(plugins, ".vxs");
  const std::vector<std::pair<std::string, std::function<bool()>>> steps = {
      {"as soon as it runs", [] { return true; }},
      {"the stage begun", [&] { return fs::exists(stage); }},
      {"a third of the stage written", [&] { return count(stage) >= 45; }},
      {"the stage written", [&] { return count(stage) >= 125; }},
      {"the large file being written",
       [&] { return fs::exists(platform::joinPath(stage, "Vexto/large.bin")); }},
      {"the journal written", [&] { return fs::exists(platform::joinPath(plugins, ".vxj")); }},
      {"the old folder moved aside", [&] { return fs::exists(platform::joinPath(plugins, ".vxb/Vexto")); }},
      {"the new folder in place", [&] { return fs::exists(platform::joinPath(plugins, "Vexto/large.bin")); }},
      {"the swap committed", [&] { return fs::exists(platform::joinPath(plugins, ".vxc")); }},
  };
  int killed = 0, toNew = 0;
  for (const auto& [label, reached] : steps) {
    resetToOld();
    testing::CliProcess run(installNewArgs());
    ASSERT_TRUE(run.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool seen = false;
    while (!(seen = reached()) && !run.ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (seen && !run.ended()) ++killed;
    run.kill();
    toNew += checkCutAndRecovery(label);
  }
  std::cout << "[ figures  ] " << steps.size() << " progress instants, " << killed
            << " killed while running, " << toNew << " recovered to the new version\n";
}

#if !defined(_WIN32) && defined(__x86_64__)
// Whether a system call is about to change what is on the disk.
bool changesDisk(const user_regs_struct& regs) {
  const long call = static_cast<long>(regs.orig_rax);
  switch (call) {
    case SYS_openat:
      return (regs.rdx & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    case SYS_open:
      return (regs.rsi & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_ftruncate:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rmdir:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_syncfs:
    case SYS_sync_file_range:
    case SYS_fchmod:
      return true;
    default:
      return false;
  }
}

struct TracedRun {
  bool killed = false;
  std::uint64_t changes = 0;            // calls that change the disk, made before the end or the kill
  std::optional<std::uint64_t> syncAt;  // the index of the flush before the swap
};

// Runs the console program under ptrace and kills it as it enters its killAt-th call that changes the disk
// (counted from 0), so that the call never happens: an instant between two changes, exactly.
TracedRun runTraced(const std::vector<std::string>& args, std::optional<std::uint64_t> killAt) {
  std::vector<std::string> argv{testing::cliPath().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execv(raw[0], raw.data());
    _exit(127);
  }
  TracedRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool inCall = false;
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    signal = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // exec's own SIGTRAP is ours; anything else goes on to the program.
      if (WSTOPSIG(status) != SIGTRAP) signal = WSTOPSIG(status);
      continue;
    }
    if (!inCall) {
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      if (changesDisk(regs)) {
        if (killAt && run.changes == *killAt) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          run.killed = true;
          return run;
        }
        if (static_cast<long>(regs.orig_rax) == SYS_syncfs) run.syncAt = run.changes;
        ++run.changes;
      }
    }
    inCall = !inCall;
  }
  return run;
}

// Killed at the entry of chosen system calls that change the disk: spread over the whole run, and every
// one of them from the flush before the swap to well into the clearing up.
TEST_F(KillTest, KilledBetweenAnyTwoChangesToTheDisk) {
  resetToOld();
  const TracedRun whole = runTraced(installNewArgs(), std::nullopt);
  ASSERT_FALSE(whole.killed);
  ASSERT_TRUE(whole.syncAt.has_value()) << "no flush before the swap";
  ASSERT_EQ(snapshotOf(plugins), newState);
  std::set<std::uint64_t> instants;
  for (std::uint64_t k = 0; k < whole.changes; k += std::max<std::uint64_t>(1, whole.changes / 50))
    instants.insert(k);
  for (std::uint64_t k = *whole.syncAt; k < std::min(whole.changes, *whole.syncAt + 120); ++k)
    instants.insert(k);
  int toNew = 0;
  for (const std::uint64_t k : instants) {
    resetToOld();
    const TracedRun cut = runTraced(installNewArgs(), k);
    ASSERT_TRUE(cut.killed) << k;
    toNew += checkCutAndRecovery("killed before change " + std::to_string(k));
  }
  EXPECT_GT(toNew, 0);
  EXPECT_LT(toNew, static_cast<int>(instants.size()));
  std::cout << "[ figures  ] " << whole.changes
            << " changes to the disk in a whole run (the swap from change " << *whole.syncAt
            << "); killed before " << instants.size() << " of them: " << instants.size() - toNew
            << " recovered to the old version, " << toNew << " to the new one\n";
}
#endif

}  // namespace
}  // namespace vexto
