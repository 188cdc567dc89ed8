// The console program run in this process, for what only its own process shows: the threads it leaves.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "fake_platform.h"
#include "http_test_server.h"
#include "install/digest.h"
#include "platform/text.h"
#include "test_support.h"
#include "zip_fixture.h"

#ifdef _WIN32
// tlhelp32.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#endif

namespace vexto::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The threads of this process as the system counts them: a thread that has returned from its work but is
// still exiting is one of them.
int osThreadCount() {
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
#else
  int count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
#endif
}

// A worker whose thread lags in its exit after sending the result: the program returns only once it is gone,
// on success and on failure.
TEST(CliThreads, InstallReturnsOnlyOnceEveryThreadHasEnded) {
  testing::TempDir dir;
  testing::writeZip(dir / "pkg.rbz", {testing::zipFile("Vexto.rb", "require 'Vexto/main'\n"),
                                      testing::zipDir("Vexto/"), testing::zipFile("Vexto/main.rb", "main")});
  const std::string package = testing::readFile(dir / "pkg.rbz");
  const std::string digest = *install::fileSha256(platform::systemPlatform(), dir / "pkg.rbz");

  for (const bool good : {true, false}) {
    SCOPED_TRACE(good ? "success" : "failure");
    testing::FakePlatform fake;  // outlives the checks: its end would wait for the threads itself
    fake.files.tempDir = dir / (good ? "temp-good" : "temp-bad");
    fake.threads.exitLag = 200ms;
    const int before = osThreadCount();
    std::optional<testing::HttpTestServer> server;
    server.emplace();
    server->on(
        "/api/version/installer-package", [&](const testing::TestRequest&, testing::TestConnection& c) {
          c.respond(200, R"({"success":true,"data":{"version":"2.1.0","fileName":"vexto.rbz","size":)" +
                             std::to_string(package.size()) + R"(,"sha256":")" +
                             (good ? digest : std::string(64, '0')) + R"(","downloadUrl":")" +
                             server->url("/pkg.rbz") + R"("}})");
        });
    server->on("/pkg.rbz", [&](const testing::TestRequest&, testing::TestConnection& c) {
      c.respond(200, package, "application/octet-stream");
    });
    server->start();
    fake.system.environment["VEXTO_INSTALLER_API_BASE"] = server->url();

    const fs::path plugins = dir / (good ? "good" : "bad") / "Plugins";
    const int status = run(
        {"vexto-installer-cli", "install", "--no-detected", "--to", platform::pathToText(plugins)}, fake, {});
    EXPECT_EQ(status, good ? EXIT_OK : EXIT_FAILED);
    EXPECT_GT(fake.threads.threadsStarted, 0);
    EXPECT_EQ(fake.threads.threadsEnded, fake.threads.threadsStarted) << "a thread outlived the program";
    server.reset();  // its own threads end with it
    EXPECT_EQ(osThreadCount(), before) << "the system still counts a thread of the program";
  }
}

// A check added to the installation's pipeline is made by install-file and check too: they take the
// package through the same pipeline as the window and install.
TEST(CliPipeline, InstallFileAndCheckMakeThePipelinesRules) {
  testing::TempDir dir;
  testing::writeZip(dir / "pkg.rbz", {testing::zipFile("Vexto.rb", "require 'Vexto/main'\n"),
                                      testing::zipDir("Vexto/"), testing::zipFile("Vexto/main.rb", "main")});
  testing::FakePlatform fake;
  std::vector<fs::path> seen;
  const std::vector<session::PackageRule> refusing = {
      [&seen](platform::FileSystem&, const fs::path& package) {
        seen.push_back(package);
        return Status(Error{"安装包签名无效", ErrorKind::Damaged});
      }};
  const std::string package = platform::pathToText(dir / "pkg.rbz");
  const std::string plugins = platform::pathToText(dir / "Plugins");

  EXPECT_EQ(runInstallFile({package, "--plugins-dir", plugins}, fake, fake, fake, {}, refusing), EXIT_FAILED);
  EXPECT_FALSE(fs::exists(dir / "Plugins"));
  EXPECT_EQ(runCheck({package, "--plugins-dir", plugins, "--json"}, fake, {}, refusing), EXIT_FAILED);
  EXPECT_EQ(seen, (std::vector<fs::path>{dir / "pkg.rbz", dir / "pkg.rbz"}));
  // Without the rule the same package goes in.
  EXPECT_EQ(runInstallFile({package, "--plugins-dir", plugins, "--json"}, fake, fake, fake, {}), EXIT_OK);
  EXPECT_TRUE(fs::exists(dir / "Plugins" / "Vexto.rb"));
}

}  // namespace
}  // namespace vexto::cli
