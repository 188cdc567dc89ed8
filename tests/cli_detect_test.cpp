// The console program's detect command, run as a real process: over a hand-made Wine prefix on Linux, over
// registry values written for the test on Windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vexto {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::readFile;
using testing::runCli;
using testing::TempDir;
using testing::writeFile;

// An unknown option and a surplus operand both end in status 2. The complaint goes to stderr and
// stdout stays empty, so a caller that parses stdout never receives half a result.
TEST(CliDetect, UsageErrors) {
  const CliRun run = runCli({"detect", "--bogus"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
  EXPECT_EQ(runCli({"detect", "extra"}).code, 2);
}

#ifndef _WIN32
// Sets a variable in the test's own environment for one scope, for the console program started
// within it to see. Objects of one name may nest: they are destroyed in reverse order, so each
// puts back what it found, first the inner value and then the outer one.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer getenv returned may no
    // longer hold after the change.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Tests whether there was a value, not whether it had text: a variable that was set but empty
  // comes back empty, and one that was unset is removed again.
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CliDetect, ListsTheTargetsOfAWinePrefixNewestFirst) {
  TempDir prefix;
  const fs::path root = prefix.path();
  fs::create_directories(root / "drive_c");
  fs::create_directories(root / "dosdevices");
  // The link's target is relative and resolves from dosdevices, so c: leads to drive_c beside it
  // wherever the temporary folder lies.
  fs::create_directory_symlink("../drive_c", root / "dosdevices/c:");
  writeFile(root / "system.reg",
            "WINE REGISTRY Version 2\n#arch=win64\n\n"
            "[Software\\\\SketchUp\\\\SketchUp 2024] 1\n\"InstallLocation\"=\"C:\\\\Apps\\\\SU 2024\\\\\"\n");
  writeFile(root / "user.reg",
            "WINE REGISTRY Version 2\n#arch=win64\n\n"
            "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1\n"
            "\"AppData\"=\"C:\\\\users\\\\张伟\\\\AppData\\\\Roaming\"\n");
  writeFile(root / "drive_c/Apps/SU 2024/SketchUp.exe", "MZ");
  // Spelled through dosdevices/c: because the expected paths are compared as text; the same folder
  // reached through drive_c would not match.
  const fs::path roaming = root / "dosdevices/c:/users/张伟/AppData/Roaming";
  // The blanks around the version must be trimmed, as 1.4.2 is expected. This year has a Plugins
  // folder but no program, so it is still listed, with a null programPath.
  writeFile(roaming / "SketchUp/SketchUp 2019/SketchUp/Plugins/Vexto/release_manifest.json",
            R"({"plugin_version":" 1.4.2 "})");
  fs::create_directories(roaming / "SketchUp/SketchUp 2024/SketchUp/Plugins");
  ScopedEnv env("WINEPREFIX", root.string());
  // Points at a folder the prefix does not have, so the 2024 program can be found through its
  // registry entry alone.
  ScopedEnv noProgramFiles("ProgramFiles", "C:\\Nothing");

  const CliRun run = runCli({"detect", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Checked on the raw text because parsing loses the order of the keys: nlohmann::json sorts
  // them.
  EXPECT_EQ(run.out.rfind("{\"sketchUpRunning\":", 0), 0u) << run.out;
  EXPECT_EQ(run.out.back(), '\n');
  const auto json = nlohmann::json::parse(run.out);
  const auto expected = nlohmann::json::parse(R"({"sketchUpRunning": false, "targets": [
      {"year": 2024, "pluginsDir": ")" + (roaming / "SketchUp/SketchUp 2024/SketchUp/Plugins").string() +
                                              R"(", "programPath": ")" +
                                              (root / "dosdevices/c:/Apps/SU 2024/SketchUp.exe").string() +
                                              R"(", "installedVersion": null, "status": "未安装 Vexto"},
      {"year": 2019, "pluginsDir": ")" + (roaming / "SketchUp/SketchUp 2019/SketchUp/Plugins").string() +
                                              R"(", "programPath": null, "installedVersion": "1.4.2",
       "status": "已安装 Vexto 1.4.2"}]})");
  // Arrays compare in order, so this also proves that 2024 comes before 2019.
  EXPECT_EQ(json, expected) << run.out;

  const CliRun text = runCli({"detect"});
  EXPECT_EQ(text.code, 0);
  EXPECT_LT(text.out.find("SketchUp 2024"), text.out.find("SketchUp 2019")) << text.out;
  EXPECT_NE(text.out.find("已安装 Vexto 1.4.2"), std::string::npos) << text.out;

  // Without a prefix nothing is found, and that is no failure.
  ScopedEnv gone("WINEPREFIX", (root / "missing").string());
  const CliRun empty = runCli({"detect", "--json"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "{\"sketchUpRunning\":false,\"targets\":[]}\n");
  // Said as what it is, not as a machine without SketchUp or a run without targets.
  const std::string problem = "无法确定当前用户的 AppData 文件夹：";
  // The same sentence reaches stdout from detect, as a result, and stderr from install, as a
  // failure with status 1.
  const CliRun said = runCli({"detect"});
  EXPECT_EQ(said.out.rfind(problem, 0), 0u) << said.out;
  const CliRun install = runCli({"install"});
  EXPECT_EQ(install.code, 1);
  EXPECT_EQ(install.err.rfind(problem, 0), 0u) << install.err;
}
#else
// Writes to the current user's real registry. The year 2032 is there to sort ahead of a SketchUp
// the machine may really have, which is why only the first target is examined.
TEST(CliDetect, FindsSketchUpThroughTheRegistry) {
  TempDir dir;
  writeFile(dir / "SU 2032/SketchUp/SketchUp.exe", "MZ");
  const std::wstring key = L"Software\\SketchUp\\SketchUp 2032";
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  // Two blanks in front, and two backslashes and a blank behind: the program has to strip all of
  // them before it appends SketchUp\SketchUp.exe, since the expected path has none.
  const std::wstring value = L"  " + platform::joinPath(dir.path(), "SU 2032").wstring() + L"\\\\ ";
  // The size is in bytes and includes the terminating zero: 10 characters would be given as 22
  // bytes.
  RegSetValueExW(handle, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  const CliRun run = runCli({"detect", "--json"});
  // Deleted before the first assertion on the run, because a failing ASSERT leaves the test at
  // once and the key would stay in the user's registry.
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  ASSERT_EQ(run.code, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  ASSERT_FALSE(json["targets"].empty()) << run.out;
  const auto& first = json["targets"][0];
  EXPECT_EQ(first["year"], 2032);
  const fs::path program = platform::joinPath(
      platform::joinPath(platform::joinPath(dir.path(), "SU 2032"), "SketchUp"), "SketchUp.exe");
  EXPECT_EQ(first["programPath"], platform::pathToText(program));
  EXPECT_EQ(first["status"], "未安装 Vexto");
  EXPECT_EQ(json["sketchUpRunning"], false);
}
#endif

}  // namespace
}  // namespace vexto
