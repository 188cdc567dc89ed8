// The console program run in this process, for what only its own process shows: the threads it leaves.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/progress_view.h"
#include "fake_platform.h"
#include "http_test_server.h"
#include "install/digest.h"
#include "platform/text.h"
#include "session/texts.h"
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

// What an installation reports, as a stream of messages 10 ms apart: a download of many pieces, the check,
// then two folders written in many pieces, one of them slowly.
struct Reported {
  std::chrono::steady_clock::time_point at;
  session::Progress progress;
};
std::vector<Reported> anInstallation() {
  std::vector<Reported> all;
  std::chrono::steady_clock::time_point at{};
  const auto add = [&](std::string text, float fraction, std::chrono::milliseconds gap = 10ms) {
    at += gap;
    all.push_back({at, {std::move(text), fraction}});
  };
  add("正在下载 Vexto 2.1.0…", 0.0f);
  for (int piece = 1; piece <= 1000; ++piece)
    add("正在下载 Vexto 2.1.0… " + std::to_string(piece) + " KB / 1000 KB", 0.8f * piece / 1000);
  add("正在校验安装包完整性…", 0.85f);
  for (int i = 0; i <= 150; ++i) add("正在安装到 C:\\A\\Plugins…", 0.85f + 0.075f * i / 150);
  // A slow disk: a piece every second, fractions barely moving.
  for (int i = 0; i <= 30; ++i) add("正在安装到 D:\\B\\Plugins…", 0.925f + 0.075f * i / 30, 1000ms);
  return all;
}

// Logs and fleet tools get each step's first line, then lines only at 10 % or 5 s apart; JSON readers get
// each step's first and last event and at most ten a second in between.
TEST(ProgressView, ThinsOutWhatIsNotATerminal) {
  const std::vector<Reported> reported = anInstallation();
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "lines");
    std::size_t now = 0;
    std::vector<std::pair<std::size_t, std::string>> shown;  // message index, text
    const auto record = [&](std::string_view written) { shown.emplace_back(now, std::string(written)); };
    ProgressView view(
        json, false, [&] { return reported[now].at; }, record, record);
    for (now = 0; now < reported.size(); ++now) {
      view.show(reported[now].progress, true);
      view.tick();
    }
    --now;
    view.finish();

    std::map<std::string, std::vector<std::size_t>> byStep;  // the messages shown of each step
    for (const auto& [index, line] : shown) {
      std::size_t message = index;
      if (json) {
        // A JSON event may go out after a later message: found by its text and fraction.
        const nlohmann::json event = nlohmann::json::parse(line);
        const auto at = std::find_if(reported.begin(), reported.end(), [&](const Reported& r) {
          return r.progress.text == event["text"].get<std::string>() &&
                 *r.progress.fraction == static_cast<float>(event["fraction"].get<double>());
        });
        ASSERT_NE(at, reported.end()) << line;
        message = static_cast<std::size_t>(at - reported.begin());
      }
      byStep[std::string(session::progressStep(reported[message].progress.text))].push_back(message);
    }
    ASSERT_EQ(byStep.size(), 4u);
    for (const auto& [step, indexes] : byStep) {
      SCOPED_TRACE(step);
      std::vector<std::size_t> ofStep;
      for (std::size_t i = 0; i < reported.size(); ++i)
        if (session::progressStep(reported[i].progress.text) == step) ofStep.push_back(i);
      EXPECT_EQ(indexes.front(), ofStep.front()) << "the step's first message";
      if (json) {
        EXPECT_EQ(indexes.back(), ofStep.back()) << "the step's last message";
      }
      for (std::size_t k = 1; k < indexes.size(); ++k) {
        const Reported& before = reported[indexes[k - 1]];
        const Reported& after = reported[indexes[k]];
        if (json && k + 1 == indexes.size()) continue;  // the last is sent whenever it comes
        if (json) {
          EXPECT_GE(after.at - before.at, 100ms);
        } else {
          EXPECT_TRUE(*after.progress.fraction - *before.progress.fraction >= 0.1f ||
                      after.at - before.at >= 5s)
              << after.progress.text;
        }
      }
    }
    // 1183 messages: the download's 1001 become about ten lines, or ten events a second.
    if (!json) {
      EXPECT_LE(shown.size(), 4u + 10u + 30u / 5u + 1u);
    }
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
