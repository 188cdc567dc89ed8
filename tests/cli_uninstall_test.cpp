// The console program's uninstall command, run as a real process on real folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "install/install.h"
#include "platform/platform.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace vexto {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::runCli;
using testing::snapshotOf;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;

// Used for the arguments as well as the expected output, so both spell a path the same way.
std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

fs::path in(const fs::path& base, std::string_view relative) {
  return platform::joinPath(base, relative);
}

// Lays down a small installation: the Vexto folder with its manifest and one library file, and the
// entry file Vexto.rb beside it. The version goes into the JSON unescaped, so it must hold no
// quotes or backslashes. The uninstall messages below are expected to show this same version.
void putVexto(const fs::path& plugins, const std::string& version) {
  writeFile(in(plugins, "Vexto/release_manifest.json"), R"({"plugin_version":")" + version + R"("})");
  writeFile(in(plugins, "Vexto/lib/main.rb"), "main");
  writeFile(in(plugins, "Vexto.rb"), "entry");
}

#ifndef _WIN32
// Detection on Linux looks into the Wine prefix that WINEPREFIX names; an empty one has no SketchUp.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string at once, because the setenv that follows may invalidate the pointer
    // getenv returned. old_ stays empty when the variable was not set, which is different from
    // being set to "".
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Puts the old value back, or removes the variable if there was none, so later tests in this
  // process and the children they start see the original environment.
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};
#endif

class CliUninstall : public ::testing::Test {
 protected:
#ifndef _WIN32
  // Must be declared before noSketchUp, whose initializer reads its path. Destruction runs in
  // reverse, so WINEPREFIX is restored before the folder object goes.
  TempDir prefix;
  ScopedEnv noSketchUp{"WINEPREFIX", text(prefix.path())};
#endif
  TempDir dir;
};

TEST_F(CliUninstall, UsageErrorsExitTwo) {
  // The first two cases name no folder while switching detection off, the third lacks the value of
  // --from, and the last two hold an unknown option and a stray argument. The --json case shows
  // that usage errors leave standard output empty in that mode too.
  const std::vector<std::vector<std::string>> cases = {
      {"uninstall", "--no-detected"}, {"uninstall", "--no-detected", "--json"},
      {"uninstall", "--from"},        {"uninstall", "--bogus"},
      {"uninstall", "extra"},
  };
  for (const auto& args : cases) {
    const CliRun run = runCli(args);
    // The last argument labels a failure, as the loop runs several cases through the same checks.
    EXPECT_EQ(run.code, 2) << args.back();
    EXPECT_EQ(run.out, "") << args.back();
    EXPECT_FALSE(run.err.empty()) << args.back();
  }
}

// Finding nothing is a success, with exit code 0; with --json it is an empty results array rather
// than an error.
TEST_F(CliUninstall, NothingDetectedAndNothingNamed) {
  const CliRun plain = runCli({"uninstall"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, "未检测到已安装的 Vexto。\n");
  const CliRun json = runCli({"uninstall", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"results\":[]}\n");
}

TEST_F(CliUninstall, RemovesVextoFromEachNamedFolderOnce) {
  // Joined as the folder picker's rule joins it.
  const fs::path withVersion = in(in(dir / "2024", "SketchUp"), "Plugins");
  // Holds the entry file without a Vexto folder, so there is no manifest to take a version from.
  const fs::path entryOnly = dir / "2023/Plugins";
  const fs::path without = dir / "2022/Plugins";
  putVexto(withVersion, "2.1.0");
  writeFile(in(withVersion, "other.rb"), "kept");
  writeFile(in(entryOnly, "Vexto.rb"), "entry");
  writeFile(in(without, "other.rb"), "kept");
  // The year folder resolves to its Plugins folder, as a folder picked by hand does; a folder named twice
  // is done once.
  const CliRun run = runCli({"uninstall", "--no-detected", "--from", text(dir / "2024"), "--from",
                             text(entryOnly), "--from", text(without), "--from", text(withVersion)});
  ASSERT_EQ(run.code, 0) << run.err;
  // Four --from options give three lines, in the order first named: dir/2024 and withVersion are
  // the same folder. The lines cover the three outcomes: removed with a version, removed without
  // one, and nothing installed.
  EXPECT_EQ(run.out, text(withVersion) + "：已卸载 Vexto 2.1.0\n" + text(entryOnly) + "：已卸载 Vexto\n" +
                         text(without) + "：未安装 Vexto，无需卸载\n");
  EXPECT_EQ(run.err, "");
  // The unrelated file is the only thing left, so the removal leaves no working files behind
  // either.
  EXPECT_EQ(treeOf(withVersion), std::set<std::string>{"other.rb"});
  EXPECT_TRUE(fs::is_empty(entryOnly));
  EXPECT_EQ(treeOf(without), std::set<std::string>{"other.rb"});

  // Only withVersion is filled again. entryOnly was emptied by the first run, so the JSON shows
  // one folder removed and one with removed false and a null version, still with exit code 0.
  putVexto(withVersion, "2.2.0");
  const CliRun json = runCli(
      {"uninstall", "--no-detected", "--from", text(withVersion), "--from", text(entryOnly), "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // Compared as parsed JSON, so key order and spacing do not matter, while the order of the
  // results does.
  EXPECT_EQ(nlohmann::json::parse(json.out),
            (nlohmann::json{
                {"results",
                 {{{"pluginsDir", text(withVersion)}, {"removedVersion", "2.2.0"}, {"removed", true}},
                  {{"pluginsDir", text(entryOnly)}, {"removedVersion", nullptr}, {"removed", false}}}}}));
}

// A folder whose Vexto cannot go stops the run with the message of an installation's removal step; Vexto and
// Vexto.rb there both stay, and folders after it are not touched.
TEST_F(CliUninstall, FailureKeepsBothAndStops) {
  const fs::path done = dir / "a/Plugins";
  const fs::path blocked = dir / "b/Plugins";
  const fs::path after = dir / "c/Plugins";
  putVexto(done, "1.0");
  putVexto(blocked, "1.0");
  putVexto(after, "1.0");
  // Another run at work in the second folder.
  platform::Platform& real = platform::systemPlatform();
  // Takes the installer's own lock from the test process. held lives to the end of the test, so
  // the JSON run further down meets the same lock.
  const auto held = install::lockPluginsDir(real, real, blocked);
  ASSERT_TRUE(held.ok()) << held.error();
  // Taken with the lock already held, so whatever locking itself may leave in the folder is in
  // both snapshots.
  const auto blockedBefore = snapshotOf(blocked);
  const auto afterBefore = snapshotOf(after);
  const std::string message = "另一个安装程序正在使用 " + text(blocked) + "，请稍后再试。";
  const CliRun run = runCli(
      {"uninstall", "--no-detected", "--from", text(done), "--from", text(blocked), "--from", text(after)});
  EXPECT_EQ(run.code, 4);
  // The first folder was finished before the failure; its line stays on standard output and its
  // removal is not undone, while the error goes to standard error.
  EXPECT_EQ(run.out, text(done) + "：已卸载 Vexto 1.0\n");
  EXPECT_EQ(run.err, message + "\n");
  EXPECT_EQ(snapshotOf(blocked), blockedBefore);
  EXPECT_EQ(snapshotOf(after), afterBefore);

  const CliRun json = runCli({"uninstall", "--no-detected", "--from", text(blocked), "--json"});
  EXPECT_EQ(json.code, 4);
  // In JSON mode the error object goes to standard output, with the same text as the plain message
  // but without its newline.
  EXPECT_EQ(nlohmann::json::parse(json.out), (nlohmann::json{{"error", message}}));
}

#ifdef _WIN32
// SketchUp holding Vexto.rb: found before anything is moved; neither goes.
TEST_F(CliUninstall, EntryFileHeldOpenKeepsBoth) {
  const fs::path plugins = dir / "Plugins";
  putVexto(plugins, "1.0");
  const auto before = snapshotOf(plugins);
  const fs::path held = in(plugins, "Vexto.rb");
  // Sharing only reads, without FILE_SHARE_DELETE, makes Windows refuse to delete or rename the
  // file while the handle is open.
  const HANDLE handle =
      CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const CliRun run = runCli({"uninstall", "--no-detected", "--from", text(plugins)});
  // Closed before the checks, so the handle is gone before the temporary folder is cleaned up.
  CloseHandle(handle);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Vexto.rb 正被其他程序使用，请先退出 SketchUp 再卸载。\n");
  EXPECT_EQ(snapshotOf(plugins), before);
}
#else
TEST_F(CliUninstall, DetectedFoldersThatHoldVexto) {
  const fs::path root = prefix.path();
  fs::create_directories(root / "drive_c");
  fs::create_directories(root / "dosdevices");
  // The relative target is resolved from dosdevices, where the link lies, so it leads to
  // root/drive_c.
  fs::create_directory_symlink("../drive_c", root / "dosdevices/c:");
  // Both registry files hold just a header and the architecture, with no keys, so the installation
  // has to be found through the folders below.
  writeFile(root / "user.reg", "WINE REGISTRY Version 2\n#arch=win64\n\n");
  writeFile(root / "system.reg", "WINE REGISTRY Version 2\n#arch=win64\n\n");
  // Matches the users/tester part of the path below; it is restored when the test ends.
  ScopedEnv user("USER", "tester");
  // Spelled through dosdevices/c: rather than drive_c, because the output is compared as text and
  // is expected to use this form.
  const fs::path roaming = root / "dosdevices/c:/users/tester/AppData/Roaming/SketchUp";
  const fs::path holding = roaming / "SketchUp 2024/SketchUp/Plugins";
  const fs::path empty = roaming / "SketchUp 2023/SketchUp/Plugins";
  putVexto(holding, "3.0");
  fs::create_directories(empty);
  // Never created. A folder named by hand gets a line even when nothing is there, whereas the
  // detected folder without Vexto gets none in the expected output.
  const fs::path named = dir / "Plugins";
  const CliRun run = runCli({"uninstall", "--from", text(named)});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, text(holding) + "：已卸载 Vexto 3.0\n" + text(named) + "：未安装 Vexto，无需卸载\n");
  EXPECT_TRUE(fs::is_empty(holding));
  // Nothing left to find.
  EXPECT_EQ(runCli({"uninstall"}).out, "未检测到已安装的 Vexto。\n");
}

TEST_F(CliUninstall, RefusedWhileSketchUpRuns) {
  const fs::path plugins = dir / "Plugins";
  putVexto(plugins, "1.0");
  const auto before = snapshotOf(plugins);
  // A process that the running check takes for SketchUp: its argv[0] ends in SketchUp.exe.
  std::string name = text(dir / "SketchUp.exe"), seconds = "60";
  // The array points into the two strings above, which therefore have to live until the spawn
  // returns.
  char* argv[] = {name.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  // The file that runs is /bin/sleep; argv[0] is merely the name it is told. It would end by
  // itself after 60 seconds if the test never reached the kill.
  ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  // Ready once the kernel shows its argv.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for at most 10 seconds. /proc separates arguments with NUL bytes, so a prefix comparison
  // is enough to recognise argv[0]. On a timeout the test simply goes on to the checks.
  while (std::chrono::steady_clock::now() < deadline) {
    const auto cmdline = platform::readWholeFile("/proc/" + std::to_string(pid) + "/cmdline", 4096);
    if (cmdline && cmdline->starts_with(name)) break;
  }
  const CliRun run = runCli({"uninstall", "--no-detected", "--from", text(plugins)});
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.err, "请先退出 SketchUp\n");
  EXPECT_EQ(snapshotOf(plugins), before);
}
#endif

}  // namespace
}  // namespace vexto
