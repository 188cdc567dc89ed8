// The console program beside programs that hold files in the Plugins folder, as on a Windows user's machine:
// an on-access scanner that opens each new file for a few hundred milliseconds without sharing it for
// deletion, and SketchUp with a native extension loaded from Vexto. (Windows build, run under Wine.)
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "platform/platform.h"
#include "platform/windows_command_line.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace vexto {
namespace {

namespace fs = std::filesystem;
using testing::runCli;
using testing::snapshotOf;
using testing::zipDir;
using testing::zipFile;
using Snapshot = std::map<std::string, std::string>;

std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

// A helper program built beside this test.
fs::path besideThisTest(const wchar_t* name) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  return fs::path(self).parent_path() / name;
}

// A helper program left running until the object goes; started once it has printed its ready line.
class Helper {
 public:
  Helper(const fs::path& program, const std::vector<std::wstring>& args, const std::string& readyLine) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = platform::windowsCommandLine(program.wstring(), args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process_);
    CloseHandle(write);
    // The pipe ends when the helper does, so a helper that fails never leaves this waiting.
    std::string out;
    char c = 0;
    DWORD got = 0;
    while (started && out.find(readyLine) == std::string::npos && ReadFile(read, &c, 1, &got, nullptr) &&
           got == 1)
      out += c;
    CloseHandle(read);
    ready_ = started && out.find(readyLine) != std::string::npos;
  }
  ~Helper() { end(); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  bool ready() const { return ready_; }
  // Ends it, as a user quits the program, and waits until it has gone.
  void end() {
    if (process_.hProcess == nullptr) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
  }

 private:
  PROCESS_INFORMATION process_{};
  bool ready_ = false;
};

class Holders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(plugins);
    testing::writeZip(
        oldPackage, {zipFile("Vexto.rb", "# 1.0\n"), zipDir("Vexto/"), zipFile("Vexto/a.rb", "old"),
                     zipFile("Vexto/lib/ext.so", testing::readFile(besideThisTest(L"fake-extension.dll")))});
    std::vector<testing::ZipEntrySpec> entries = {zipFile("Vexto.rb", "# 2.0\n"), zipDir("Vexto/")};
    for (int i = 0; i < 30; ++i)
      entries.push_back(zipFile("Vexto/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".rb",
                                std::string(200 + i, 'n')));
    testing::writeZip(newPackage, entries);
    // What each version looks like installed with nobody about.
    const fs::path clean = dir / "clean";
    fs::create_directories(clean);
    for (const auto& [package, state] :
         {std::pair{&oldPackage, &oldState}, std::pair{&newPackage, &newState}}) {
      const auto run = install(*package, clean);
      ASSERT_EQ(run.code, 0) << run.err;
      *state = snapshotOf(clean);
    }
  }

  testing::CliRun install(const fs::path& package, const fs::path& into) {
    return runCli({"install-file", text(package), "--plugins-dir", text(into)});
  }

  testing::TempDir dir;
  const fs::path plugins = dir / "Plugins";
  const fs::path oldPackage = dir / "old.rbz";
  const fs::path newPackage = dir / "new.rbz";
  Snapshot oldState, newState;
};

// Every run beside the scanner succeeds and leaves exactly one complete version, with nothing else.
TEST_F(Holders, AScannerHoldingEachNewFileNeverFailsARun) {
  const fs::path log = dir / "held.log";
  Helper scanner(besideThisTest(L"file-holder.exe"), {plugins.wstring(), L"300", log.wstring()}, "watching");
  ASSERT_TRUE(scanner.ready());
  for (int round = 0; round < 3; ++round) {
    auto run = install(newPackage, plugins);
    EXPECT_EQ(run.code, 0) << round << ": " << run.err;
    EXPECT_EQ(snapshotOf(plugins), newState) << round;
    run = install(oldPackage, plugins);
    EXPECT_EQ(run.code, 0) << round << ": " << run.err;
    EXPECT_EQ(snapshotOf(plugins), oldState) << round;
    run = runCli({"uninstall", "--no-detected", "--from", text(plugins)});
    EXPECT_EQ(run.code, 0) << round << ": " << run.err;
    EXPECT_EQ(snapshotOf(plugins), Snapshot{}) << round;
  }
  scanner.end();
  EXPECT_NE(testing::readFile(log), "") << "the scanner held nothing";
}

// SketchUp with a DLL loaded from Vexto: the run names the file before it changes anything, and the first run
// after SketchUp has ended succeeds with nothing left over.
TEST_F(Holders, ALoadedExtensionIsNamedBeforeAnyChange) {
  ASSERT_EQ(install(oldPackage, plugins).code, 0);
  Helper sketchUp(besideThisTest(L"fake-sketchup.exe"),
                  {(plugins / "Vexto/lib/ext.so").make_preferred().wstring()}, "loaded");
  ASSERT_TRUE(sketchUp.ready());
  const auto refused = install(newPackage, plugins);
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Vexto\\lib\\ext.so 正被其他程序使用，请先退出 SketchUp 再安装。\n");
  EXPECT_EQ(snapshotOf(plugins), oldState);
  sketchUp.end();
  const auto run = install(newPackage, plugins);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(snapshotOf(plugins), newState);
}

}  // namespace
}  // namespace vexto
