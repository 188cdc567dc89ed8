// Two runs of the console program in one Plugins folder at once: one lock per folder keeps them apart, so the
// folder always ends with one complete version, and a run that cannot get in says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "install/install.h"
#include "platform/platform.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::runCli;
using testing::snapshotOf;
using testing::TempDir;
using testing::zipFile;
using Snapshot = std::map<std::string, std::string>;

constexpr int ROUNDS = 20;

std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

fs::path in(const fs::path& base, std::string_view relative) {
  return platform::joinPath(base, relative);
}

std::string busyLine(const fs::path& plugins) {
  return "另一个安装程序正在使用 " + text(plugins) + "，请稍后再试。\n";
}

// A package of many files, so that a run takes long enough for the other to meet it.
void writeVersion(const fs::path& package, const std::string& version) {
  std::vector<testing::ZipEntrySpec> entries = {zipFile("Vexto.rb", "# " + version)};
  for (int i = 0; i < 150; ++i)
    entries.push_back(zipFile("Vexto/lib/f" + std::to_string(i) + ".rb", version + std::to_string(i)));
  entries.push_back(zipFile("Vexto/only-" + version + ".rb", version));
  testing::writeZip(package, entries);
}

// The state one run leaves when it runs alone.
Snapshot cleanStateOf(const std::vector<std::string>& args, const fs::path& plugins) {
  fs::remove_all(plugins);
  testing::writeFile(in(plugins, "other.rb"), "someone else's");
  const CliRun run = runCli(args);
  EXPECT_EQ(run.code, 0) << run.err;
  return snapshotOf(plugins);
}

// Each run either did its work or was refused with the one message; the folder holds one of the states that
// a run alone leaves, nothing half-way and no work name.
void raceRounds(const std::vector<std::string>& first, const std::vector<std::string>& second,
                const fs::path& plugins, const std::vector<Snapshot>& allowed) {
  int refused = 0;
  std::map<int, int> endings;
  for (int round = 0; round < ROUNDS; ++round) {
    fs::remove_all(plugins);
    testing::writeFile(in(plugins, "other.rb"), "someone else's");
    CliRun a, b;
    std::thread other([&] { b = runCli(second); });
    a = runCli(first);
    other.join();
    for (const CliRun* run : {&a, &b}) {
      if (run->code == 0) continue;
      EXPECT_EQ(run->code, 1) << round;
      EXPECT_EQ(run->err, busyLine(plugins)) << round;
      ++refused;
    }
    const Snapshot after = snapshotOf(plugins);
    int which = -1;
    for (std::size_t i = 0; i < allowed.size(); ++i)
      if (after == allowed[i]) which = static_cast<int>(i);
    EXPECT_NE(which, -1) << "round " << round << ": not one complete version";
    ++endings[which];
  }
  std::cout << "[ figures  ] " << ROUNDS << " rounds: " << refused << " runs refused; endings:";
  for (const auto& [which, count] : endings) std::cout << " state " << which << " x" << count;
  std::cout << "\n";
}

TEST(CliLock, TwoInstallFileRunsIntoOneFolder) {
  TempDir dir;
  const fs::path plugins = dir / "Plugins";
  writeVersion(dir / "a.rbz", "a");
  writeVersion(dir / "b.rbz", "b");
  const std::vector<std::string> first = {"install-file", text(dir / "a.rbz"), "--plugins-dir",
                                          text(plugins)};
  const std::vector<std::string> second = {"install-file", text(dir / "b.rbz"), "--plugins-dir",
                                           text(plugins)};
  const std::vector<Snapshot> allowed = {cleanStateOf(first, plugins), cleanStateOf(second, plugins)};
  raceRounds(first, second, plugins, allowed);
}

TEST(CliLock, InstallBesideUninstall) {
  TempDir dir;
  const fs::path plugins = dir / "Plugins";
  writeVersion(dir / "a.rbz", "a");
  const std::vector<std::string> install = {"install-file", text(dir / "a.rbz"), "--plugins-dir",
                                            text(plugins)};
  const std::vector<std::string> uninstall = {"uninstall", "--no-detected", "--from", text(plugins)};
  const Snapshot installed = cleanStateOf(install, plugins);
  const std::vector<Snapshot> allowed = {installed, {{"other.rb", "file:someone else's"}}};
  raceRounds(install, uninstall, plugins, allowed);
}

// A folder whose lock another run holds (here this test): install-file and uninstall wait a few seconds, then
// fail with the message and change nothing.
TEST(CliLock, HeldLockRefusesAndChangesNothing) {
  TempDir dir;
  const fs::path plugins = dir / "Plugins";
  writeVersion(dir / "a.rbz", "a");
  testing::writeFile(in(plugins, "Vexto/old.rb"), "old");
  testing::writeFile(in(plugins, "Vexto.rb"), "old entry");
  platform::Platform& real = platform::systemPlatform();
  auto held = install::lockPluginsDir(real, real, plugins);
  ASSERT_TRUE(held.ok()) << held.error();
  const Snapshot before = snapshotOf(plugins);
  const std::vector<std::vector<std::string>> commands = {
      {"install-file", text(dir / "a.rbz"), "--plugins-dir", text(plugins)},
      {"uninstall", "--no-detected", "--from", text(plugins)},
  };
  for (const auto& command : commands) {
    const CliRun run = runCli(command);
    EXPECT_EQ(run.code, 4) << command[0];  // its own status: try again later
    EXPECT_EQ(run.err, busyLine(plugins)) << command[0];
    EXPECT_EQ(snapshotOf(plugins), before) << command[0];
  }
}

}  // namespace
}  // namespace vexto
