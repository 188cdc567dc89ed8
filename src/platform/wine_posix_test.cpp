// The Linux seam against Wine prefixes: hand-made ones, and one that real Wine writes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_platform.h"
#include "test_support.h"

// POSIX leaves this declaration to the program. spawn passes it on, so children see what ScopedEnv
// has set.
extern char** environ;

namespace vexto::platform {
namespace {

using testing::TempDir;
using testing::writeFile;

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer that
  // getenv returned.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty old_ means that the variable did not exist, so it is unset again rather than set to
  // an empty string. Nested objects for one name unwind in reverse order, each restoring what it
  // found.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept: the name must outlive the object, as the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

constexpr const char* SHELL_FOLDERS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// A prefix laid out as Wine lays it out: dosdevices/c: -> ../drive_c, registry files at the top.
struct HandMadePrefix {
  // The order of the members matters: env reads dir.path() as it is initialized, and on
  // destruction WINEPREFIX is restored before dir goes.
  TempDir dir;
  ScopedEnv env{"WINEPREFIX", dir.path().string()};
  SystemPlatform platform;

  HandMadePrefix() {
    fs::create_directories(dir / "drive_c");
    fs::create_directories(dir / "dosdevices");
    // The target is relative to the folder that holds the link, so from dosdevices it leads to the
    // drive_c beside it.
    fs::create_directory_symlink("../drive_c", dir / "dosdevices/c:");
  }
  // The win64 header gives the file a second view, so 32-bit lookups in HKLM\Software go to
  // Wow6432Node. The body is in the file's own syntax, where a backslash is written twice.
  void system(const std::string& body) {
    writeFile(dir / "system.reg", "WINE REGISTRY Version 2\n#arch=win64\n\n" + body);
  }
  void user(const std::string& body) {
    writeFile(dir / "user.reg", "WINE REGISTRY Version 2\n#arch=win64\n\n" + body);
  }
};

TEST(WineRegistry, HivesAndViews) {
  HandMadePrefix prefix;
  prefix.system(
      "[Software\\\\SketchUp\\\\SketchUp 2024] 1\n\"InstallLocation\"=\"C:\\\\SU64\"\n"
      "[Software\\\\Wow6432Node\\\\SketchUp\\\\SketchUp 2024] 1\n\"InstallLocation\"=\"C:\\\\SU32\"\n"
      "[Software\\\\SketchUp\\\\SketchUp 2020\\\\InstallDir] 1\n@=str(2):\"%ProgramFiles%\\\\SU\"\n"
      "[Software\\\\SketchUp\\\\SketchUp 2019] 1\n\"InstallLocation\"=dword:00000001\n");
  prefix.user("[Software\\\\SketchUp\\\\SketchUp 2022] 1\n\"InstallPath\"=\"D:\\\\SU\"\n");
  using H = RegistryHive;
  using V = RegistryView;
  // A text of nullopt means that the lookup must give nothing.
  struct Case {
    H hive;
    V view;
    const char* key;
    const char* value;
    std::optional<std::string> text;
  };
  // The keys are stored as "Software" and asked for in other cases, so lookups must ignore case. A
  // path that already names wow6432node must not get a second one. SketchUp 2020 exists only in
  // the native view and the 32-bit question does not fall back to it; 2019 holds a dword, which is
  // not text; 2022 is in the user hive alone.
  const Case cases[] = {
      {H::LocalMachine, V::Native, "SOFTWARE\\SketchUp\\SketchUp 2024", "InstallLocation", "C:\\SU64"},
      {H::LocalMachine, V::Wow64_32, "SOFTWARE\\SketchUp\\SketchUp 2024", "InstallLocation", "C:\\SU32"},
      {H::LocalMachine, V::Wow64_32, "software\\wow6432node\\SketchUp\\SketchUp 2024", "installlocation",
       "C:\\SU32"},
      {H::LocalMachine, V::Native, "SOFTWARE\\SketchUp\\SketchUp 2020\\InstallDir", "", "%ProgramFiles%\\SU"},
      {H::LocalMachine, V::Wow64_32, "SOFTWARE\\SketchUp\\SketchUp 2020\\InstallDir", "", std::nullopt},
      {H::LocalMachine, V::Native, "SOFTWARE\\SketchUp\\SketchUp 2019", "InstallLocation", std::nullopt},
      {H::LocalMachine, V::Native, "SOFTWARE\\SketchUp\\SketchUp 2022", "InstallPath", std::nullopt},
      // HKCU\Software is one key for both views.
      {H::CurrentUser, V::Native, "SOFTWARE\\SketchUp\\SketchUp 2022", "InstallPath", "D:\\SU"},
      {H::CurrentUser, V::Wow64_32, "SOFTWARE\\SketchUp\\SketchUp 2022", "InstallPath", "D:\\SU"},
      {H::CurrentUser, V::Native, "SOFTWARE\\SketchUp\\SketchUp 2024", "InstallLocation", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " | " + c.value);
    EXPECT_EQ(prefix.platform.readRegistryString(c.hive, c.view, c.key, c.value), c.text);
  }
}

TEST(WineRegistry, A32BitPrefixHasOneView) {
  HandMadePrefix prefix;
  // Written directly because prefix.system() would put win64 in the header. With win32 the key
  // path stays as asked; with win64 the same question would look under Wow6432Node and find
  // nothing.
  writeFile(
      prefix.dir / "system.reg",
      "WINE REGISTRY Version 2\n#arch=win32\n\n[Software\\\\SketchUp\\\\SketchUp 2017] 1\n@=\"C:\\\\SU\"\n");
  EXPECT_EQ(prefix.platform.readRegistryString(RegistryHive::LocalMachine, RegistryView::Wow64_32,
                                               "SOFTWARE\\SketchUp\\SketchUp 2017", ""),
            "C:\\SU");
}

// Parsed files are cached by path, device, inode, size and modification time, and this makes sure
// that the cache does not outlive a change.
TEST(WineRegistry, ChangesOnDiskAreSeen) {
  HandMadePrefix prefix;
  const auto read = [&] {
    return prefix.platform.readRegistryString(RegistryHive::CurrentUser, RegistryView::Native, "Software\\K",
                                              "v");
  };
  prefix.user("[Software\\\\K] 1\n\"v\"=\"one\"\n");
  EXPECT_EQ(read(), "one");
  // The new value is 8 bytes longer than "one", so the size differs even if both writes get the
  // same timestamp.
  prefix.user("[Software\\\\K] 1\n\"v\"=\"two, longer\"\n");
  EXPECT_EQ(read(), "two, longer");
  fs::remove(prefix.dir / "user.reg");
  // The file is looked up on disk before the cache is searched, so a deleted file gives nothing
  // although its parsed form may still be cached.
  EXPECT_EQ(read(), std::nullopt);
}

TEST(WineRegistry, UnreadableRegistryFilesGiveNothing) {
  HandMadePrefix prefix;
  const auto read = [&] {
    return prefix.platform.readRegistryString(RegistryHive::LocalMachine, RegistryView::Native, "K", "v");
  };
  fs::create_directory(prefix.dir / "system.reg");  // a folder in its place
  EXPECT_EQ(read(), std::nullopt);
  fs::remove(prefix.dir / "system.reg");
  ASSERT_EQ(::mkfifo((prefix.dir / "system.reg").c_str(), 0600), 0);  // would block a plain open
  EXPECT_EQ(read(), std::nullopt);
  fs::remove(prefix.dir / "system.reg");
  fs::create_symlink("system.reg", prefix.dir / "system.reg");  // a link to itself
  EXPECT_EQ(read(), std::nullopt);
}

TEST(WineDrives, WindowsPathsMapThroughDosdevices) {
  HandMadePrefix prefix;
  const fs::path root = prefix.dir.path();
  fs::create_directories(root / "data/SU");
  fs::create_directory_symlink(root / "data", root / "dosdevices/d:");
  fs::create_directory_symlink("e:", root / "dosdevices/e:");  // a loop
  struct Case {
    const char* text;
    fs::path expected;
  };
  // Paths are resolved as text before the disk is asked. In `C:\a\..\..\..\b\.\c` the first ".."
  // removes a, the other two have nothing left to remove, and "." is dropped, which leaves /b/c.
  // The drive letter is lowered to match the link's name, and the trailing slash of the second
  // case disappears.
  const Case cases[] = {
      {"C:\\Program Files\\SketchUp", root / "dosdevices/c:/Program Files/SketchUp"},
      {"c:/Program Files/", root / "dosdevices/c:/Program Files"},
      {"D:\\SU", root / "dosdevices/d:/SU"},
      {"C:\\a\\..\\..\\..\\b\\.\\c", root / "dosdevices/c:/b/c"},
      {"C:", root / "dosdevices/c:"},
      {"\\\\?\\D:\\SU", root / "dosdevices/d:/SU"},
      {"\\\\server\\share\\x", root / "dosdevices/unc/server/share/x"},
      {"\\Windows", root / "dosdevices/c:/Windows"},
      {"relative\\name", fs::path("relative/name")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prefix.platform.windowsPath(c.text), c.expected);
  }
  EXPECT_TRUE(prefix.platform.pathExists(prefix.platform.windowsPath("D:\\SU")));
  // The mapping itself succeeds for the looping drive, as it does not follow the link; only the
  // check for existence fails.
  EXPECT_FALSE(prefix.platform.pathExists(prefix.platform.windowsPath("E:\\SU")));
  // Without the c: link the drive is drive_c.
  fs::remove(root / "dosdevices/c:");
  // Only drive c has this fallback. Another letter without a link still maps to its name under
  // dosdevices.
  EXPECT_EQ(prefix.platform.windowsPath("C:\\x"), root / "drive_c/x");
}

TEST(WineRoaming, FromShellFoldersElseTheUsersFolder) {
  HandMadePrefix prefix;
  const fs::path root = prefix.dir.path();
  prefix.user(std::string("[") +
              "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1\n" +
              "\"AppData\"=\"C:\\\\users\\\\张伟\\\\AppData\\\\Roaming\"\n");
  // The folder need not exist: the registry's text is mapped without a look at the disk.
  EXPECT_EQ(prefix.platform.roamingAppData(), root / "dosdevices/c:/users/张伟/AppData/Roaming");
  (void)SHELL_FOLDERS;
  // Without user.reg the registry lookup gives nothing, and the path is built from USER instead.
  fs::remove(root / "user.reg");
  {
    ScopedEnv user("USER", "wineuser");
    EXPECT_EQ(prefix.platform.roamingAppData(), root / "dosdevices/c:/users/wineuser/AppData/Roaming");
  }
  // No prefix: nothing.
  {
    // The prefix must be an existing folder. Without that check the fallback through USER would
    // still return a path.
    ScopedEnv missing("WINEPREFIX", (root / "nowhere").string());
    EXPECT_EQ(prefix.platform.roamingAppData(), std::nullopt);
  }
  {
    // A relative WINEPREFIX is refused outright and does not fall back to ~/.wine.
    ScopedEnv relative("WINEPREFIX", "relative/prefix");
    EXPECT_EQ(prefix.platform.roamingAppData(), std::nullopt);
  }
  {
    // HandMadePrefix has set WINEPREFIX, so it must be unset here before HOME is considered.
    ScopedEnv noPrefix("WINEPREFIX", std::nullopt);
    ScopedEnv home("HOME", root.string());
    EXPECT_EQ(prefix.platform.roamingAppData(), std::nullopt);  // no ~/.wine
    // The link makes the prefix its own ~/.wine, so the expected path runs through .wine and then
    // the same dosdevices.
    fs::create_directory_symlink(root, root / ".wine");
    ScopedEnv user("USER", "u");
    EXPECT_EQ(prefix.platform.roamingAppData(), root / ".wine/dosdevices/c:/users/u/AppData/Roaming");
  }
}

// Starts program with the given argv, returns its pid.
pid_t spawn(const fs::path& program, std::vector<std::string> argv) {
  // The pointers lead into the strings of argv, which was taken by value and lives until
  // posix_spawn has returned. The list must end with a null pointer.
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

// posix_spawn returns before the kernel has filled in the new program's arguments: /proc/PID/cmdline (and
// comm) still show the parent for a moment. Waits, bounded, until the child shows its own argv[0].
bool waitForArgv0(pid_t pid, const std::string& argv0) {
  const std::string file = "/proc/" + std::to_string(pid) + "/cmdline";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened anew each round to read the current state. Arguments in cmdline are separated by NUL
    // bytes, so reading up to the first one gives argv[0].
    std::ifstream in(file, std::ios::binary);
    std::string first;
    if (std::getline(in, first, '\0') && first == argv0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(WineProcesses, ListsProcessesByExactName) {
  // A name of this test run, not SketchUp.exe: other tests running meanwhile must not see SketchUp running.
  const std::string name = "Su" + std::to_string(::getpid()) + ".exe";
  std::string otherCase = name;
  otherCase[0] = 's';
  TempDir dir;
  SystemPlatform platform;
  // No match gives an empty listing, not nullopt, which is kept for a /proc that cannot be opened.
  EXPECT_EQ(platform.processListing(name), "");

  // By its name (comm), and by argv[0] as Wine sets it for a Windows program.
  fs::copy_file("/bin/sleep", dir / name);
  fs::copy_file("/bin/sleep", dir / "wine-preloader");
  fs::copy_file("/bin/sleep", dir / otherCase);
  // The kernel takes comm from the file's name, hence the copies of sleep. With "sleep" as
  // argv[0], this process can be found by comm alone.
  const pid_t byName = spawn(dir / name, {"sleep", "30"});
  // Here comm is "wine-preloader", so the match must come from the last component of argv[0], cut
  // at the backslash.
  const pid_t byArgv = spawn(dir / "wine-preloader", {"C:\\Program Files\\SketchUp\\" + name, "30"});
  // Differs from the name only in its first letter, in both comm and argv[0], so it is listed only
  // if the comparison ignores case.
  const pid_t inOtherCase = spawn(dir / otherCase, {otherCase, "30"});
  EXPECT_TRUE(waitForArgv0(byName, "sleep"));
  EXPECT_TRUE(waitForArgv0(byArgv, "C:\\Program Files\\SketchUp\\" + name));
  EXPECT_TRUE(waitForArgv0(inOtherCase, otherCase));
  const std::optional<std::string> listing = platform.processListing(name);
  // The children are ended and reaped before the assertions, since a failing ASSERT leaves the
  // test at once and would leave them running.
  for (pid_t pid : {byName, byArgv, inOtherCase}) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->find(name + "   " + std::to_string(byName) + "\n"), std::string::npos) << *listing;
  EXPECT_NE(listing->find(name + "   " + std::to_string(byArgv) + "\n"), std::string::npos) << *listing;
  EXPECT_EQ(listing->find(std::to_string(inOtherCase) + "\n"), std::string::npos) << *listing;
}

// What real Wine writes: values set with wine64 reg add, read back from the files its server saved. The
// prefix is the least Wine runs in (its DLLs linked in, the first-run setup switched off), which takes a
// second instead of the ten or more that wineboot takes.
TEST(RealWine, ReadsValuesThatRegAddWrote) {
  const char* wine = VEXTO_WINE;  // as scripts/wine-paths spells them
  const char* server = VEXTO_WINESERVER;
  const fs::path dlls = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  if (::access(wine, X_OK) != 0 || !fs::is_directory(dlls)) GTEST_SKIP() << "wine64 is not installed";
  TempDir dir;
  const fs::path prefixDir = dir / "prefix";
  fs::create_directories(prefixDir / "drive_c/windows/system32");
  fs::create_directories(prefixDir / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefixDir / "dosdevices/c:");
  writeFile(prefixDir / ".update-timestamp", "disable\n");
  for (const fs::directory_entry& entry : fs::directory_iterator(dlls))
    fs::create_symlink(entry.path(), prefixDir / "drive_c/windows/system32" / entry.path().filename());

  // Serves both sides: the Wine programs inherit it, and SystemPlatform later finds the prefix
  // through it.
  ScopedEnv prefixEnv("WINEPREFIX", prefixDir.string());
  ScopedEnv debug("WINEDEBUG", "-all");
  // An empty load order disables both DLLs, which keeps Wine from asking to install Mono and
  // Gecko.
  ScopedEnv overrides("WINEDLLOVERRIDES", "mscoree,mshtml=");
  // Runs one program to its end, so the steps follow in order. The result is the raw wait status,
  // which is 0 only for a normal exit with code 0; the -1 it starts with cannot pass for success.
  const auto run = [](std::vector<std::string> argv) {
    const pid_t pid = spawn(argv[0], argv);
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
  };
  const std::string key = "HKLM\\Software\\SketchUp\\SketchUp 2026";
  EXPECT_EQ(run({wine, "reg", "add", key, "/v", "InstallLocation", "/t", "REG_SZ", "/d",
                 "C:\\SU \"26\"\\插件", "/f"}),
            0);
  EXPECT_EQ(run({wine, "reg", "add", key, "/v", "InstallDir", "/t", "REG_EXPAND_SZ", "/d",
                 "%ProgramFiles%\\SU", "/f"}),
            0);
  // The backslash and zero are two plain characters here, which reg add takes as the separator
  // between strings. The value is read back below as "a\nb", one string per line.
  EXPECT_EQ(run({wine, "reg", "add", key, "/v", "InstallPath", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"}),
            0);
  EXPECT_EQ(run({wine, "reg", "add", key, "/v", "Dword", "/t", "REG_DWORD", "/d", "7", "/f"}), 0);
  // Sets the key's default value. The blanks at both ends and the doubled backslash must come back
  // untouched, as a registry read does not trim.
  EXPECT_EQ(run({wine, "reg", "add", key, "/ve", "/t", "REG_SZ", "/d", "  C:\\x\\\\ ", "/f"}), 0);
  EXPECT_EQ(run({wine, "reg", "add", "HKCU\\Software\\SketchUp\\SketchUp 2025\\InstallLocation", "/ve", "/d",
                 "D:\\user", "/f"}),
            0);
  // Must come before any read: until the server saves, the new values may exist only in its
  // memory. The second call waits until it has really ended.
  EXPECT_EQ(run({server, "-k"}), 0);  // the server saves the registry files as it ends
  run({server, "-w"});

  SystemPlatform platform;
  using H = RegistryHive;
  using V = RegistryView;
  const std::string k = "SOFTWARE\\SketchUp\\SketchUp 2026";
  EXPECT_EQ(platform.readRegistryString(H::LocalMachine, V::Native, k, "InstallLocation"),
            "C:\\SU \"26\"\\插件");
  // The value's name is asked for in another case than it was written in, and the variable in its
  // text comes back unexpanded.
  EXPECT_EQ(platform.readRegistryString(H::LocalMachine, V::Native, k, "installdir"), "%ProgramFiles%\\SU");
  EXPECT_EQ(platform.readRegistryString(H::LocalMachine, V::Native, k, "InstallPath"), "a\nb");
  EXPECT_EQ(platform.readRegistryString(H::LocalMachine, V::Native, k, "Dword"), std::nullopt);
  EXPECT_EQ(platform.readRegistryString(H::LocalMachine, V::Native, k, ""), "  C:\\x\\\\ ");
  // The 32-bit view is asked for on purpose: the user hive has one Software key for both views, so
  // the value is found without Wow6432Node.
  EXPECT_EQ(platform.readRegistryString(H::CurrentUser, V::Wow64_32,
                                        "Software\\SketchUp\\SketchUp 2025\\InstallLocation", ""),
            "D:\\user");
}

}  // namespace
}  // namespace vexto::platform
