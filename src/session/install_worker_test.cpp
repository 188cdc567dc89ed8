/*
 * Runs the installation pipeline and its worker threads against a local HTTP server and temporary
 * folders, and checks the result text, the progress messages and the files left on disk. The
 * fixture builds one package and serves it whole and in several damaged forms; its helper runs the
 * pipeline on the test's own thread and drains the message channel afterwards, so a test can
 * compare outcome, messages and folders in one place. Tests of the worker threads wait on the
 * receiver instead, since the work happens elsewhere. Two tests need the process itself to end, so
 * their bodies run in death-test children. Tests that stage a race hold the server's handler on a
 * promise, which makes the order of events fixed rather than timed.
 */
#include "session/install_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "api/download.h"
#include "fake_platform.h"
#include "http_test_server.h"
#include "install/digest.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "session/texts.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace vexto::session {
namespace {

using testing::TestConnection;
using testing::TestRequest;
using namespace std::chrono_literals;

// The real system, for the runs that go all the way.
platform::Platform& real() {
  return platform::systemPlatform();
}

// Stops at the first empty tryReceive, so it sees a whole run only when that run has already
// returned.
std::vector<WorkerMessage> drain(WorkerReceiver& receiver) {
  std::vector<WorkerMessage> messages;
  while (auto message = receiver.tryReceive()) messages.push_back(std::move(*message));
  return messages;
}

// Keeps the order of arrival and drops the other message kinds. Equal sizes before and after
// therefore mean that progress was all that was sent.
std::vector<Progress> progressOf(const std::vector<WorkerMessage>& messages) {
  std::vector<Progress> progress;
  for (const WorkerMessage& message : messages)
    if (const auto* p = std::get_if<Progress>(&message)) progress.push_back(*p);
  return progress;
}

// The steps of an installation: the first message of each line (the install step repeats its line while the
// bar moves with the files written).
std::vector<Progress> stepsOf(const std::vector<WorkerMessage>& messages) {
  std::vector<Progress> steps;
  // A message is dropped only when it repeats the last kept text and that text is an install line.
  // Two equal download lines in a row both stay, so the number of steps before the tail is not
  // fixed.
  for (const Progress& p : progressOf(messages))
    if (steps.empty() || steps.back().text != p.text || p.text.rfind("正在安装到 ", 0) != 0)
      steps.push_back(p);
  return steps;
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two files and one folder entry: the result lines count 2 written files, so the folder is not
    // among them. The 700,000 bytes of main.rb are enough for the install bar to move several
    // times within one file.
    testing::writeZip(dir / "pkg.rbz",
                      {testing::zipFile("Vexto.rb", "require 'Vexto/main'\n"), testing::zipDir("Vexto/"),
                       testing::zipFile("Vexto/main.rb", std::string(700000, 'v'))});
    package = testing::readFile(dir / "pkg.rbz");
    // Taken from the same file as the served bytes, so size, digest and body agree unless a test
    // changes one of them.
    digest = *install::fileSha256(real(), dir / "pkg.rbz");
    // The handlers read package through this while the server runs, so package has to be filled
    // before server.start() and left alone afterwards.
    server.on("/pkg.rbz", [this](const TestRequest&, TestConnection& c) {
      c.respond(200, package, "application/octet-stream");
    });
    // A complete answer whose body is one byte less than announced: the transfer itself succeeds,
    // and only the comparison with the declared size can reject it.
    server.on("/short.rbz", [this](const TestRequest&, TestConnection& c) {
      c.respond(200, std::string_view(package).substr(0, package.size() - 1), "application/octet-stream");
    });
    server.on("/long.rbz", [this](const TestRequest&, TestConnection& c) {
      c.respond(200, package + "extra", "application/octet-stream");
    });
    // 64 MiB of one letter travel as a small gzip body. The Content-Encoding header makes the
    // client unpack it, so the size limit has to hold for the unpacked bytes.
    server.on("/bomb.rbz", [](const TestRequest&, TestConnection& c) {
      c.respond(200, testing::gzipped(std::string(64u << 20, 'z')), "application/octet-stream",
                "Content-Encoding: gzip\r\n");
    });
    // Promises the full length but sends 1000 bytes and returns. Unlike /short.rbz this is a
    // broken transfer, which the pipeline retries after a pause.
    server.on("/cut.rbz", [this](const TestRequest&, TestConnection& c) {
      if (c.sendHead(200, package.size())) c.send(std::string_view(package).substr(0, 1000));
    });
    server.start();
    // Moves the pipeline's temporary folder under the test's own, so each test starts without
    // leftovers and can check the folder's whole contents.
    platform.files.tempDir = dir / "temp";
  }

  // The path only chooses which body is served. Size and digest describe the intact package in any
  // case, which is what makes /short.rbz and /long.rbz contradict their announcement.
  api::PackageInfo info(const std::string& path = "/pkg.rbz") const {
    return {"2.1.0", "vexto-2.1.0.rbz", package.size(), digest, server.url(path), ""};
  }
  std::filesystem::path ourTempDir() const { return platform.files.tempDir / "vexto-installer"; }

  struct Run {
    // Begins as an error with no text and is overwritten once the pipeline returns.
    Result<std::vector<std::string>> result = Error{""};
    std::vector<WorkerMessage> messages;
    // Filled through a pointer while the pipeline works, so the lines of finished folders are
    // there even when result holds an error.
    std::vector<std::string> done;
  };
  // Runs the pipeline synchronously for the given folders. previous and handPicked may be shorter
  // than targets: a folder without an entry counts as detected and as having no earlier version.
  Run run(const api::PackageInfo& package, std::vector<std::filesystem::path> targets,
          std::vector<std::optional<std::string>> previous = {}, std::vector<bool> handPicked = {},
          std::optional<std::string> downloadName = {}) {
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    Run result;
    TargetList list;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const bool picked = i < handPicked.size() && handPicked[i];
      list.push_back({targets[i], picked ? TargetScope::HandPicked : TargetScope::Detected,
                      i < previous.size() ? previous[i] : std::nullopt});
    }
    InstallRequest request{sender, package, std::move(list)};
    // Replaced only on request, so that a normal run keeps the name its own request came with. A
    // test that injects a fault on the downloaded file needs a name it knows beforehand.
    if (downloadName) request.downloadName = *downloadName;
    // One fake stands in for all three platform arguments, so faults, task listing and temporary
    // folder set on it apply to the whole run.
    result.result = runInstallPipeline(request, platform, platform, platform, &result.done);
    // The pipeline has returned by now and ran on this thread, so nothing can arrive after the
    // drain.
    result.messages = drain(receiver);
    return result;
  }

  testing::TempDir dir;
  testing::FakePlatform platform;
  std::string package;
  std::string digest;
  testing::HttpTestServer server;  // last: it stops before what its handlers read goes away
};

TEST_F(PipelineTest, InstallsIntoEveryTargetAndReportsInOrder) {
  const auto first = dir / "Plugins 2024";
  const auto second = dir / "手选" / "Plugins";
  // No earlier version for the first folder gives the "fresh installation" line; "2.0.0" for the
  // second gives the "upgrade" line.
  const Run r = run(info(), {first, second}, {std::nullopt, "2.0.0"});
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  EXPECT_EQ(*r.result, (std::vector<std::string>{
                           platform::pathToText(first) + "：全新安装 2.1.0，写入 2 个文件",
                           platform::pathToText(second) + "：由 2.0.0 升级到 2.1.0，写入 2 个文件"}));
  EXPECT_TRUE(std::filesystem::exists(first / "Vexto.rb"));
  EXPECT_TRUE(std::filesystem::exists(second / "Vexto" / "main.rb"));
  // The package file is gone; the folder stays.
  EXPECT_TRUE(std::filesystem::is_directory(ourTempDir()));
  EXPECT_TRUE(std::filesystem::is_empty(ourTempDir()));
#ifndef _WIN32
  // The mask leaves out special bits such as setgid, which a folder may inherit from its parent.
  // What remains must be 0700: access for the owner alone.
  EXPECT_EQ(std::filesystem::status(ourTempDir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
#endif

  ASSERT_EQ(progressOf(r.messages).size(), r.messages.size());  // the pipeline itself sends no result
  const std::vector<Progress> progress = stepsOf(r.messages);
  // One opening line, at least one download line with byte counts, and the four lines of the tail
  // make 6.
  ASSERT_GE(progress.size(), 6u);
  EXPECT_EQ(progress.front().text, "正在下载 Vexto 2.1.0…");
  EXPECT_EQ(progress.front().fraction, 0.0f);
  // The opening line and the four tail lines are fixed; whatever lies between them is download
  // progress. With 6 steps that is 1 line, at index 1, and the tail begins at index 2.
  const std::size_t downloads = progress.size() - 5;
  for (std::size_t i = 1; i <= downloads; ++i) {
    EXPECT_EQ(progress[i].text.rfind("正在下载 Vexto 2.1.0… ", 0), 0u) << progress[i].text;
    EXPECT_LE(*progress[i].fraction, 0.8f);
  }
  // The download owns the bar up to 0.8 and its last line must reach that exactly, with received
  // and total size equal.
  EXPECT_EQ(progress[downloads].fraction, 0.8f);
  EXPECT_EQ(progress[downloads].text, "正在下载 Vexto 2.1.0… " + text::formatByteSize(package.size()) +
                                          " / " + text::formatByteSize(package.size()));
  // Checking stands at 0.85 and the folders share the remaining 0.15. With two of them the second
  // starts at 0.85 + 0.15 / 2 = 0.925. The signature line appears because this request carries no
  // vendor keys.
  const std::vector<std::pair<std::string, float>> tail = {
      {"正在校验安装包完整性…", 0.85f},
      {"（未配置发行方签名密钥，未校验签名）", 0.85f},
      {"正在安装到 " + platform::pathToText(first) + "…", 0.85f},
      {"正在安装到 " + platform::pathToText(second) + "…", 0.925f}};
  for (std::size_t i = 0; i < tail.size(); ++i) {
    EXPECT_EQ(progress[downloads + 1 + i].text, tail[i].first);
    EXPECT_EQ(progress[downloads + 1 + i].fraction, tail[i].second);
  }
}

// SketchUp started while the package came down: nothing is installed, and the run says why.
// A check added to the pipeline is made for the downloaded package, after it was verified and before any
// change; the package that passed its check stays where the user finds it.
TEST_F(PipelineTest, ARuleOfThePipelineIsMadeBeforeAnyChange) {
  auto [sender, receiver] = makeChannel<WorkerMessage>();
  InstallRequest request{sender, info(), {Target{dir / "Plugins"}}};
  std::vector<std::filesystem::path> seen;
  // The rule receives the path of the downloaded file. An error returned from it ends the run and
  // becomes the run's result, with text and kind unchanged.
  request.rules = {[&](platform::FileSystem&, const std::filesystem::path& package) {
    seen.push_back(package);
    EXPECT_TRUE(std::filesystem::exists(package));
    return Status(Error{"安装包签名无效", ErrorKind::Damaged});
  }};
  const auto result = runInstallPipeline(request, platform, platform, platform);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "安装包签名无效");
  EXPECT_EQ(result.errorKind(), ErrorKind::Damaged);
  // One entry means the rule ran once. The path it saw is the run's own download file, while the
  // package is found under the service's name after the refusal.
  EXPECT_EQ(seen, std::vector<std::filesystem::path>{downloadPath(request, platform)});
  EXPECT_FALSE(std::filesystem::exists(dir / "Plugins"));
  EXPECT_TRUE(std::filesystem::exists(ourTempDir() / "vexto-2.1.0.rbz"));
}

TEST_F(PipelineTest, SketchUpStartedMeanwhileStopsBeforeAnyChange) {
  // The fake hands this out as the list of running tasks, and the pipeline looks at it itself. The
  // download is not prevented, but the target folder must not even be created.
  platform.system.taskListing =
      "SketchUp.exe                  4242 Console                    1    512,000 K\n";
  const auto target = dir / "Plugins 2024";
  const Run r = run(info(), {target});
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), QUIT_SKETCHUP_FIRST);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(PipelineTest, ThreeTargetsStepTheBarByAFifth) {
  const Run r = run(info(), {dir / "a", dir / "b", dir / "c"});
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  std::vector<float> fractions;
  for (const Progress& p : stepsOf(r.messages))
    if (p.text.rfind("正在安装到 ", 0) == 0) fractions.push_back(*p.fraction);
  // Exact equality of floats holds only if the expected values are rounded like the pipeline's,
  // hence the spelled-out arithmetic. Three folders share 0.15, so a step is 0.05, and the two
  // checks below compare with the plain decimals.
  EXPECT_EQ(fractions, (std::vector<float>{0.85f, 0.85f + 0.15f * 1 / 3, 0.85f + 0.15f * 2 / 3}));
  EXPECT_NEAR(fractions[1], 0.9f, 1e-6);
  EXPECT_NEAR(fractions[2], 0.95f, 1e-6);
}

TEST_F(PipelineTest, RefusesWhatDiffersFromTheAnnouncement) {
  const std::string declared = std::to_string(package.size());
  const std::string actual = digest;
  struct Case {
    const char* name;
    api::PackageInfo package;
    std::string error;
    bool fileKept;
  };
  std::vector<Case> cases;
  // The message must give both numbers: what arrived, here one byte less, and what the service
  // declared.
  cases.push_back({"one byte short", info("/short.rbz"),
                   "安装包大小不对：收到 " + std::to_string(package.size() - 1) + " 字节，服务器声明 " +
                       declared + " 字节。下载可能被中断，请重试。",
                   false});
  cases.push_back({"longer than declared", info("/long.rbz"),
                   "安装包大小不对：收到 " + std::to_string(package.size() + 5) + " 字节，服务器声明 " +
                       declared + " 字节。下载可能被中断，请重试。",
                   false});
  api::PackageInfo wrongDigest = info();
  // As long as a SHA-256 in hex, but z is no hex digit. It must end as an ordinary mismatch that
  // quotes the declared text unchanged, not as some other error.
  wrongDigest.sha256 = std::string(64, 'z');
  cases.push_back({"digest not hex", wrongDigest,
                   "安装包校验失败，已丢弃。\n服务器声明 sha256：" + std::string(64, 'z') +
                       "\n实际下载得到：  " + actual + "\n请重试；若反复失败请联系我们。",
                   false});
  // No handler is registered for this path, so the server answers 404 and the status code appears
  // in the message.
  cases.push_back({"missing", info("/gone.rbz"), "下载失败：服务器返回 HTTP 404", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One name serves all cases because none of them may create it; a case that did would also
    // fail the ones after it.
    const auto target = dir / "never";
    const Run r = run(c.package, {target});
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(ourTempDir() / "vexto-2.1.0.rbz"));
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// A download that fails in any way (the network, its size, its digest, a stop) leaves nothing in the
// temporary folder: neither the run's own partial file nor one under the package's name, which would pass
// for a whole package.
TEST_F(PipelineTest, AFailedDownloadLeavesNothingBehind) {
  api::PackageInfo wrongDigest = info();
  wrongDigest.sha256 = std::string(64, 'a');
  struct Case {
    const char* name;
    api::PackageInfo package;
    bool stopInThePause;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"cut short every time", info("/cut.rbz"), false, "下载中断："},
      {"not there", info("/gone.rbz"), false, "下载失败："},
      {"one byte short", info("/short.rbz"), false, "安装包大小不对："},
      {"another digest", wrongDigest, false, "安装包校验失败"},
      {"stopped after its first bytes", info("/cut.rbz"), true, "下载已取消"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    InstallRequest request{sender, c.package, {Target{dir / "never"}}};
    // Shared between the request and this test, which lets the sleep callback stop a download that
    // is already under way.
    request.downloadStop = std::make_shared<api::DownloadStop>();
    // Has to be computed from the very request that is run, because the file's name belongs to the
    // request.
    const std::filesystem::path partial = downloadPath(request, platform);
    bool heldBytes = false;
    // The pause after the first cut: the file holds its first bytes. The stop itself removes nothing.
    platform.threads.onSleep = [&] {
      // Set anew at each pause, so after several retries the last one decides. 1000 is the number
      // of bytes /cut.rbz sends before it breaks off: the partial file must hold these and no
      // more.
      heldBytes = std::filesystem::exists(partial) && std::filesystem::file_size(partial) == 1000;
      if (c.stopInThePause) request.downloadStop->stop({});
    };
    const Result<std::vector<std::string>> result = runInstallPipeline(request, platform, platform, platform);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(c.errorStart, 0), 0u) << result.error();
    // Only the broken transfer is retried and so reaches the pause. The other cases fail without
    // one and leave heldBytes false.
    if (c.package.downloadUrl == server.url("/cut.rbz")) {
      EXPECT_TRUE(heldBytes);
    }
    EXPECT_TRUE(testing::treeOf(ourTempDir()).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "never"));
  }
  // The callback refers to locals of the loop's last pass, so it is cleared now that they are
  // gone.
  platform.threads.onSleep = nullptr;
}

// A wrong or hostile answer cannot fill the disk: 64 MiB against an announcement of 238 bytes stops right
// after the announced size, with the size message counting what had arrived.
TEST_F(PipelineTest, BodyFarLongerThanAnnouncedStopsEarly) {
  api::PackageInfo bomb = info("/bomb.rbz");
  // Only the announced size is lowered. The digest never matters here, since the size check ends
  // the run first.
  bomb.size = 238;
  const Run r = run(bomb, {dir / "never"});
  ASSERT_FALSE(r.result.ok());
  const std::string prefix = "安装包大小不对：收到 ";
  ASSERT_EQ(r.result.error().rfind(prefix, 0), 0u) << r.result.error();
  // How much had arrived cannot be known beforehand, so it is read back from the message: stoull
  // takes the digits after the prefix and stops at the space.
  const std::uint64_t received = std::stoull(r.result.error().substr(prefix.size()));
  EXPECT_GT(received, 238u);
  // The count includes the piece that crossed the limit, so it exceeds 238, but must stay below 1
  // MiB (1,048,576) out of the 67,108,864 bytes on offer.
  EXPECT_LT(received, 1u << 20);
  EXPECT_EQ(r.result.error(),
            prefix + std::to_string(received) + " 字节，服务器声明 238 字节。下载可能被中断，请重试。");
  EXPECT_FALSE(std::filesystem::exists(ourTempDir() / "vexto-2.1.0.rbz"));
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

TEST_F(PipelineTest, LongerBodyKeepsTheBarAtItsDownloadShare) {
  const Run r = run(info("/long.rbz"), {dir / "never"});
  const std::vector<Progress> progress = progressOf(r.messages);
  ASSERT_GE(progress.size(), 2u);
  // More bytes than announced would push the bar past its share, so the fraction is held at 0.8
  // while the text shows the true count, 5 above the total. As this is the last message, no
  // checking line was sent for a body of the wrong size.
  EXPECT_EQ(progress.back().fraction, 0.8f);
  EXPECT_EQ(progress.back().text, "正在下载 Vexto 2.1.0… " + text::formatByteSize(package.size() + 5) +
                                      " / " + text::formatByteSize(package.size()));
}

TEST_F(PipelineTest, KeepsOnlyTheLastComponentOfTheFileName) {
  // A checked package whose installation fails is left under the service's name.
  testing::writeFile(dir / "blocked", "a file where a folder should be");
  // Slash, backslash and colon all count as separators, on every system. From "a/b\\c:x.rbz" only
  // what follows the last of them, x.rbz, remains.
  for (const std::string fileName : {"sub\\x.rbz", "..\\x.rbz", "../x.rbz", "c:x.rbz", "a/b\\c:x.rbz"}) {
    SCOPED_TRACE(fileName);
    api::PackageInfo package = info();
    package.fileName = fileName;
    const Run r = run(package, {dir / "blocked"});
    // The target is an ordinary file, so installing fails after the check has passed, and that
    // keeps the package on disk for its name to be seen.
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(std::filesystem::file_size(ourTempDir() / "x.rbz"), this->package.size());
    // Makes room for the next name: the folder must be empty again, which also shows that nothing
    // was written under any other name.
    std::filesystem::remove(ourTempDir() / "x.rbz");
    EXPECT_TRUE(std::filesystem::is_empty(ourTempDir()));
  }
  // These leave no usable last component: "sub/" ends in an empty one, and the dots name folders.
  // The run must fail with a write error for the temporary file rather than fall back to some
  // other name.
  for (const std::string fileName : {"", "..", ".", "sub/"}) {
    api::PackageInfo package = info();
    package.fileName = fileName;
    const Run r = run(package, {dir / "never"});
    ASSERT_FALSE(r.result.ok()) << fileName;
    EXPECT_EQ(r.result.error().rfind("无法写入临时文件 ", 0), 0u) << r.result.error();
  }
}

// Within a folder's step the bar moves with the bytes written, from the step's start towards the next's.
TEST_F(PipelineTest, TheBarMovesWhileTheFilesAreWritten) {
  const Run r = run(info(), {dir / "a", dir / "b"});
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  // The two folders split the 0.15 left after checking: 0.85 to 0.925 and 0.925 to 1.0.
  for (const auto& [folder, start, end] :
       {std::tuple{dir / "a", 0.85f, 0.925f}, std::tuple{dir / "b", 0.925f, 1.0f}}) {
    SCOPED_TRACE(platform::pathToText(folder));
    std::vector<float> fractions;
    // Reads all progress messages rather than stepsOf, which would fold the repeated install lines
    // this test is about.
    for (const Progress& p : progressOf(r.messages))
      if (p.text == "正在安装到 " + platform::pathToText(folder) + "…") fractions.push_back(*p.fraction);
    // 700 000 bytes of one file are written in several pieces.
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions.front(), start);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // The last line must cover over nine tenths of the folder's share: for the first folder, more
    // than 0.85 + 0.075 * 0.9 = 0.9175.
    EXPECT_GT(fractions.back(), start + (end - start) * 0.9f);
    EXPECT_LE(fractions.back(), end);
  }
}

TEST_F(PipelineTest, StopsAtTheFirstFailingTarget) {
  const auto good = dir / "good";
  const auto blocked = dir / "blocked";
  testing::writeFile(blocked, "a file where a folder should be");
  const auto untouched = dir / "untouched";
  const Run r = run(info(), {good, blocked, untouched});
  ASSERT_FALSE(r.result.ok());
  // The error speaks of the failure alone. The line of the finished folder must not be mixed into
  // it.
  EXPECT_EQ(r.result.error().find("：全新安装"), std::string::npos);
  // What was done before the failure comes beside it.
  EXPECT_EQ(r.done,
            (std::vector<std::string>{platform::pathToText(good) + "：全新安装 2.1.0，写入 2 个文件"}));
  EXPECT_TRUE(std::filesystem::exists(good / "Vexto.rb"));
  EXPECT_FALSE(std::filesystem::exists(untouched));
  // The package had passed its check, so it stays for the user under the service's name, unlike a
  // download that was refused.
  EXPECT_EQ(std::filesystem::file_size(ourTempDir() / "vexto-2.1.0.rbz"), package.size());
  const std::vector<Progress> progress = progressOf(r.messages);
  // The last message names the folder that failed, so work on the third was never announced
  // either.
  EXPECT_EQ(progress.back().text, "正在安装到 " + platform::pathToText(blocked) + "…");
}

// A too-long folder given by hand asks for a shorter folder; a detected one (under the user's profile) for a
// shorter user name only when that name is long.
TEST_F(PipelineTest, PathLengthAdviceNamesTheCause) {
  // 221 characters on top of the test folder's own path, split into two components so that no
  // single name is overlong and only the whole path is.
  const std::string deep = std::string(120, 'a') + "/" + std::string(100, 'b');
  struct Case {
    std::filesystem::path folder;
    bool picked;
    std::string advice;
  };
  // The same deep path reached in three ways: picked by hand, detected under the 2-letter user
  // name zw, and detected under a 19-letter one. Only the last can be cured by a shorter user
  // name.
  const Case cases[] = {
      {dir / deep, true, "\n请选择路径更短的文件夹。"},
      {dir / "Users/zw/AppData/Roaming" / deep, false,
       "\n当前用户的文件夹路径太长，请手动指定路径更短的插件目录。"},
      {dir / "Users/zhang-wei-long-name/AppData/Roaming" / deep, false,
       "\n请把 Windows 用户名改短，或改用路径更短的插件目录。"},
  };
  for (const Case& c : cases) {
    const Run r = run(info(), {c.folder}, {}, {c.picked});
    ASSERT_FALSE(r.result.ok());
    const std::string& error = r.result.error();
    // Only the end and the start are compared, since the text between them may contain the test's
    // own changing path.
    EXPECT_EQ(error.substr(error.size() - c.advice.size()), c.advice) << error;
    EXPECT_EQ(error.rfind("插件目录路径太长", 0), 0u) << error;
    // Refused on its path alone: no folder on the way was made.
    EXPECT_FALSE(
        std::filesystem::exists(dir.path() / *std::filesystem::relative(c.folder, dir.path()).begin()));
  }
}

TEST_F(PipelineTest, DownloadsAfreshOverALeftover) {
  ASSERT_TRUE(platform::createPrivateDirectories(ourTempDir()).ok());
  // Three times the package's length and under its final name: appending to it, or overwriting
  // only its beginning, would leave a wrong size or digest.
  testing::writeFile(ourTempDir() / "vexto-2.1.0.rbz", std::string(3 * package.size(), 'x'));
  // The first pass meets the leftover, the second a folder where the same version is already
  // installed. Both must succeed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Run r = run(info(), {dir / "Plugins"});
    ASSERT_TRUE(r.result.ok()) << r.result.error();
  }
}

TEST_F(PipelineTest, TemporaryFolderThatCannotBeMade) {
  // An ordinary file where the parent folder should be makes creating the folder below it fail on
  // the real file system, without an injected fault.
  testing::writeFile(dir / "temp", "not a folder");
  const Run r = run(info(), {dir / "Plugins"});
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().rfind("无法创建临时目录：", 0), 0u) << r.result.error();
  EXPECT_NE(r.result.error().find("(os error "), std::string::npos) << r.result.error();
  // The folder is made before the first download line is sent, so a failure here leaves the
  // channel empty.
  EXPECT_TRUE(r.messages.empty());
}

// The temporary folder and the package's removal go through the platform, where faults can be injected.
TEST_F(PipelineTest, TemporaryFolderAndCleanUpGoThroughThePlatform) {
  using platform::FileFault;
  // The fault is tied to one operation on one path. DiskFull must come through both as the
  // system's text and as the kind NoSpace.
  platform.files.injectFault(testing::FaultyFileSystem::FileOp::CreateDirectories, ourTempDir(),
                             FileFault::DiskFull);
  const Run refused = run(info(), {dir / "Plugins"});
  ASSERT_FALSE(refused.result.ok());
  EXPECT_EQ(refused.result.error(),
            "无法创建临时目录：" + platform::errorText(platform::fileFaultError(FileFault::DiskFull)));
  EXPECT_EQ(refused.result.errorKind(), ErrorKind::NoSpace);
  EXPECT_FALSE(std::filesystem::exists(ourTempDir()));

  // Without this the second run would fail at the same folder again and never get as far as
  // removing its file.
  platform.files.fileFaults.clear();
  platform.files.injectFault(testing::FaultyFileSystem::FileOp::RemoveFile, ourTempDir() / "own.part",
                             FileFault::InUse);
  // The fixed name makes the faulted path the one this run removes. A removal that fails must not
  // spoil a finished installation: the run succeeds and the whole file stays.
  const Run kept = run(info(), {dir / "Plugins"}, {}, {}, "own.part");
  ASSERT_TRUE(kept.result.ok()) << kept.result.error();
  EXPECT_EQ(std::filesystem::file_size(ourTempDir() / "own.part"), package.size());
}

// Waits at most 30 seconds in all, not per message, because the deadline is set once. Messages
// that do not match go to seen in order, or are dropped without it. The matching one is returned
// and not added, and later ones stay in the channel.
template <class Predicate>
std::optional<WorkerMessage> waitFor(WorkerReceiver& receiver, Predicate done,
                                     std::vector<WorkerMessage>* seen = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (auto message = receiver.receiveFor(deadline - std::chrono::steady_clock::now())) {
    if (done(*message)) return message;
    if (seen) seen->push_back(std::move(*message));
  }
  return std::nullopt;
}

TEST_F(PipelineTest, WorkerThreadsSendTheirOneResult) {
  server.on("/api/version/installer-package", [this](const TestRequest& request, TestConnection& c) {
    EXPECT_EQ(request.query, "platform=windows&installId=ins-00ff");
    // The values are pasted into the JSON unescaped, which works because none of them contains a
    // quote or a backslash.
    const api::PackageInfo p = info();
    c.respond(200, R"({"success":true,"data":{"version":")" + p.version + R"(","fileName":")" + p.fileName +
                       R"(","size":)" + std::to_string(p.size) + R"(,"sha256":")" + p.sha256 +
                       R"(","downloadUrl":")" + p.downloadUrl + R"("}})");
  });
  // The spaces and the trailing slash must be removed before the path is joined on, or the request
  // would miss the handler above.
  testing::ScopedEnv base("VEXTO_INSTALLER_API_BASE", "  " + server.url("/") + "  ");
  auto [sender, receiver] = makeChannel<WorkerMessage>();
  startVersionQuery(sender, "ins-00ff", real(), real());
  const auto version =
      waitFor(receiver, [](const WorkerMessage& m) { return std::holds_alternative<VersionResult>(m); });
  ASSERT_TRUE(version);
  const auto& package = std::get<VersionResult>(*version).package;
  ASSERT_TRUE(package.ok()) << package.error();
  // Compares the whole record, so each field has survived the way through JSON and the worker's
  // message.
  EXPECT_EQ(*package, info());

  // The real platform's temporary folder, moved into the test's folder.
  testing::ScopedEnv cache("XDG_CACHE_HOME", platform::pathToText(dir / "cache"));
  // XDG_CACHE_HOME is a Unix convention and TMP a Windows one; setting both lets the same test
  // keep its files inside dir on either system.
  testing::ScopedEnv tmp("TMP", platform::pathToText(dir / "cache"));
  // Made before the worker starts, so the redirected location already exists when the run looks
  // for it.
  std::filesystem::create_directories(dir / "cache");
  // Installs the package as the query delivered it, not info(), so the two workers are tested as a
  // chain over one channel.
  startInstallWorker(InstallRequest{sender, *package, {Target{dir / "Plugins"}}}, real(), real(), real());
  std::vector<WorkerMessage> before;
  const auto result = waitFor(
      receiver, [](const WorkerMessage& m) { return std::holds_alternative<InstallResult>(m); }, &before);
  ASSERT_TRUE(result);
  const auto& lines = std::get<InstallResult>(*result).lines;
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(lines->size(), 1u);
  EXPECT_FALSE(progressOf(before).empty());
  EXPECT_FALSE(receiver.tryReceive());  // nothing after the result
}

// A platform whose worker threads say when they have ended.
class WatchedThreads : public testing::FakePlatform {
 public:
  bool startThread(std::function<void()> work) override {
    // The wrapper captures this, so the object has to outlive its threads; a test waits with
    // waitForEnded before letting it go.
    return FakePlatform::startThread([this, work = std::move(work)] {
      // Runs before the count goes up, so an ended thread has also finished its send.
      work();
      std::lock_guard lock(mutex_);
      ++ended_;
      // Notified with the lock still held: the waiter cannot see the new count, return and destroy
      // the object before notify_all is through.
      changed_.notify_all();
    });
  }
  // The count is a running total since construction, not the number of threads still active.
  // Returns false if it is not reached within 30 seconds.
  bool waitForEnded(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return ended_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_, as worker threads raise it while the test reads it.
  int ended_ = 0;
};

TEST(WorkerThreads, WorkerOutlivesItsReceiver) {
  WatchedThreads platform;
  std::promise<void> receiverGone;
  testing::HttpTestServer server;
  // The answer comes only once the receiver is gone, so the worker's send surely finds it gone.
  server.on("/.*", [gone = receiverGone.get_future().share()](const TestRequest&, TestConnection& c) {
    gone.wait();
    c.respond(500, R"({"message":"m"})");
  });
  server.start();
  // Set in the fake's own environment, so the process environment stays untouched.
  platform.system.environment["VEXTO_INSTALLER_API_BASE"] = server.url();
  std::optional<WorkerSender> keep;
  {
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    // A copy of the sender that survives the scope, so the test can try a send of its own after
    // the receiver has gone.
    keep = sender;
    startVersionQuery(sender, "ins-1", platform, platform);
  }  // the receiver is gone while the query runs: its send is dropped
  receiverGone.set_value();
  // Also keeps the platform alive for the worker, which would otherwise still use it while the
  // test's locals are destroyed.
  ASSERT_TRUE(platform.waitForEnded(1));
  EXPECT_FALSE(keep->send(Progress{"late", std::nullopt}));
}

}  // namespace
}  // namespace vexto::session

namespace vexto::session {
namespace {

// Body of a death test, run in the child process. It ends through std::exit, which runs static
// destructors but not those of the locals here, so the channel and the environment setting are
// still in place at the end.
[[noreturn]] void exitWhileAQueryRuns() {
  auto* server = new testing::HttpTestServer;  // never destroyed: its handler is still sending
  // Static, so the handler can use it without a capture.
  static std::atomic<bool> bodyStarted{false};
  server->on("/.*", [](const TestRequest&, TestConnection& c) {
    // One byte every 20 ms would need over half an hour for the promised 100,000, so the body
    // cannot end before the process does.
    if (!c.sendHead(200, 100000)) return;
    while (c.send(" ")) {
      bodyStarted = true;
      std::this_thread::sleep_for(20ms);
    }
  });
  server->start();
  testing::ScopedEnv base("VEXTO_INSTALLER_API_BASE", server->url());
  auto [sender, receiver] = makeChannel<WorkerMessage>();
  startVersionQuery(sender, "ins-1", real(), real());
  // Exit only once the worker is surely inside curl, reading the body.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!bodyStarted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Code 3 tells a query that never got its body apart from a crash; the test accepts only 0.
  std::exit(bodyStarted ? 0 : 3);
}

// Without a thread there is no query and no installation: the program ends with this one line.
// Two runs of one user share the temporary folder and are told of the same file name. The second, which
// downloads other bytes under that name while the first is half-way through its download, and then
// installs or fails, can neither break nor change what the first installs.
TEST(PipelineIsolation, ASecondRunCannotTouchTheFirstRunsPackage) {
  testing::TempDir dir;
  const auto makePackage = [&](const std::string& name, const std::string& main) {
    testing::writeZip(dir / name, {testing::zipFile("Vexto.rb", "require 'Vexto/main'\n"),
                                   testing::zipDir("Vexto/"), testing::zipFile("Vexto/main.rb", main)});
    return testing::readFile(dir / name);
  };
  // Different letters and lengths, so that an installed main.rb shows which package it came from.
  const std::string first = makePackage("first.rbz", std::string(700000, 'a'));
  const std::string second = makePackage("second.rbz", std::string(300000, 'b'));
  // The two promises fix the order: halfSent tells the test that the first download is half done,
  // and goOn lets the handler send the rest.
  std::promise<void> halfSent;
  std::promise<void> goOn;
  std::shared_future<void> goOnSignal = goOn.get_future().share();
  testing::HttpTestServer server;
  server.on("/first.rbz", [&](const TestRequest&, TestConnection& c) {
    if (!c.sendHead(200, first.size())) return;
    c.send(std::string_view(first).substr(0, first.size() / 2));
    // A promise takes only one value, so this handler is made for a single request, the first
    // run's one download.
    halfSent.set_value();
    goOnSignal.wait();
    c.send(std::string_view(first).substr(first.size() / 2));
  });
  server.on("/second.rbz", [&](const TestRequest&, TestConnection& c) {
    c.respond(200, second, "application/octet-stream");
  });
  server.start();
  // Both announcements share version and file name and differ in size, digest and address, which
  // is the collision the test needs.
  const auto infoOf = [&](const std::string& name, const std::string& bytes) {
    return api::PackageInfo{"2.1.0",
                            "vexto-2.1.0.rbz",
                            bytes.size(),
                            *install::fileSha256(real(), dir / name),
                            server.url("/" + name),
                            ""};
  };
  // Called from two threads at once. Each call has its own channel and platform, so the runs meet
  // only on disk and at the server.
  const auto runOn = [&](testing::FakePlatform& platform, const api::PackageInfo& info,
                         std::vector<std::filesystem::path> dirs) {
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    TargetList targets;
    for (const auto& d : dirs) targets.push_back(Target{d});
    return runInstallPipeline(InstallRequest{sender, info, std::move(targets)}, platform, platform, platform);
  };

  testing::FakePlatform firstPlatform, secondPlatform;
  // Separate fakes, so their state is not shared between threads, but one temporary folder, so
  // their files are.
  firstPlatform.files.tempDir = secondPlatform.files.tempDir = dir / "temp";
  Result<std::vector<std::string>> firstResult = Error{""};
  std::thread firstRun([&] {
    firstResult = runOn(firstPlatform, infoOf("first.rbz", first), {dir / "A1", dir / "A2"});
  });
  // From here on the first run is held in the middle of its download until goOn is set, and both
  // runs of the second package happen within that time.
  halfSent.get_future().wait();
  // The second run installs, then fails on a blocked target and leaves its package under the shown name.
  const Result<std::vector<std::string>> installed =
      runOn(secondPlatform, infoOf("second.rbz", second), {dir / "B"});
  EXPECT_TRUE(installed.ok()) << installed.error();
  testing::writeFile(dir / "blocked", "a file where a folder should be");
  const Result<std::vector<std::string>> failed =
      runOn(secondPlatform, infoOf("second.rbz", second), {dir / "blocked"});
  EXPECT_FALSE(failed.ok());
  const auto shown = dir / "temp" / "vexto-installer" / "vexto-2.1.0.rbz";
  // The second run's package appears under the shared name while the first download is still
  // unfinished, so the first cannot be using that name for its partial file.
  EXPECT_TRUE(testing::readFile(shown) == second);
  goOn.set_value();
  // firstResult is written by the other thread and may be read only after this join.
  firstRun.join();

  ASSERT_TRUE(firstResult.ok()) << firstResult.error();
  for (const char* target : {"A1", "A2"})
    EXPECT_EQ(testing::readFile(dir / target / "Vexto" / "main.rb"), std::string(700000, 'a')) << target;
  EXPECT_EQ(testing::readFile(dir / "B" / "Vexto" / "main.rb"), std::string(300000, 'b'));
  // The first run removed only its own file: the second's leftover stays where a user looks for it.
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "temp" / "vexto-installer"))
    left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<std::filesystem::path>{shown});
}

TEST(WorkerThreads, ARefusedThreadEndsTheProgramWithItsMessage) {
  // This style starts the test binary afresh for the child instead of carrying on in a bare fork,
  // which matters where other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::FakePlatform refusing;
  refusing.threads.refuseThreads = true;
  auto [sender, receiver] = makeChannel<WorkerMessage>();
  // Matched against the child's error output from start to end, so no second line may appear. The
  // optional \r allows for Windows line ends.
  const char* const message = "^failed to spawn thread\r?\n$";
  EXPECT_EXIT(startVersionQuery(sender, "ins-1", refusing, refusing), ::testing::ExitedWithCode(1), message);
  // An empty package and a made-up folder are enough, as the program ends before either is used.
  EXPECT_EXIT(startInstallWorker(InstallRequest{sender, api::PackageInfo{}, {Target{"/p"}}}, refusing,
                                 refusing, refusing),
              ::testing::ExitedWithCode(1), message);
  EXPECT_FALSE(receiver.tryReceive());
}

// With the vendor's keys, the package is installed only under a valid signature that names its file and
// version, whether the answer carries it or it lies beside the package; anything else is refused before the
// first change and the download is gone.
TEST_F(PipelineTest, SignedPackagesOnly) {
  const std::string fixtures = VEXTO_SIGNATURE_FIXTURES;
  const auto fixture = [&](std::string_view name) {
    return testing::readFile(platform::pathFromText(fixtures) / platform::pathFromText(name));
  };
  const std::string pub = fixture("vendor.pub");
  // The key file's first line is skipped and the rest parsed. Without a line break, npos + 1 wraps
  // to 0 and the whole text is taken.
  const Result<VendorKeys> keys = parseVendorKeys(pub.substr(pub.find('\n') + 1));
  ASSERT_TRUE(keys.ok());
  const std::string signedPackage = fixture("vexto-2.1.0.rbz");
  // Hides the fixture's digest: this test serves the signed file from the fixtures folder, not the
  // package built in SetUp.
  const std::string digest =
      *install::fileSha256(real(), platform::pathFromText(fixtures) / "vexto-2.1.0.rbz");
  std::string besideIt;  // what /signed.rbz.minisig serves; empty: 404
  server.on("/signed.rbz", [&](const TestRequest&, TestConnection& c) {
    c.respond(200, signedPackage, "application/octet-stream");
  });
  server.on("/signed.rbz.minisig", [&](const TestRequest&, TestConnection& c) {
    c.respond(besideIt.empty() ? 404 : 200, besideIt, "text/plain");
  });
  const std::string invalid = "安装包签名无效：";
  struct Case {
    std::string field, beside, expected;  // expected: "" for success, else the message's start
  };
  // Each row gives the signature in the answer, the one served beside the package, and the start
  // of the expected message. The first two show that either place will do; the rest fail on
  // version, file name, key, format and a signature found in neither place.
  const std::vector<Case> cases = {
      {fixture("vexto-2.1.0.rbz.minisig"), "", ""},
      {"", fixture("vexto-2.1.0.rbz.minisig"), ""},
      {fixture("version-2.0.0.minisig"), "", invalid + "签名所指的版本是 2.0.0，服务器声明的是 2.1.0"},
      {fixture("renamed.minisig"), "", invalid + "签名所指的文件是 vexto-2.2.0.rbz，不是 vexto-2.1.0.rbz"},
      {fixture("other-key.minisig"), "", invalid + "签名所用的密钥不是发行方的密钥"},
      {"", fixture("legacy.minisig"), invalid + "签名是旧式的整文件格式"},
      {"", "", invalid + "服务器没有提供签名文件 " + server.url("/signed.rbz.minisig")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    api::PackageInfo package{"2.1.0",       "vexto-2.1.0.rbz",         signedPackage.size(),
                             digest,        server.url("/signed.rbz"), "",
                             cases[i].field};
    // Read by the handler through a reference. Changing it here is in order because the previous
    // run has returned and the next has not started.
    besideIt = cases[i].beside;
    // A folder of its own for each case, so an earlier success cannot be taken for a change made
    // by a later, refused run.
    const auto target = dir / ("signed-" + std::to_string(i)) / "Plugins";
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    InstallRequest request{sender, package, {{target}}};
    // With keys in the request the signature is required. The same run without them would only
    // send the SIGNATURE_NOT_CHECKED line and go on.
    request.vendorKeys = *keys;
    const Result<std::vector<std::string>> result = runInstallPipeline(request, platform, platform, platform);
    if (cases[i].expected.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_TRUE(std::filesystem::exists(target / "Vexto" / "main.rb"));
      for (const Progress& p : progressOf(drain(receiver))) EXPECT_NE(p.text, SIGNATURE_NOT_CHECKED);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().rfind(cases[i].expected, 0), 0u) << result.error();
      EXPECT_FALSE(std::filesystem::exists(target)) << "changed before the signature was checked";
    }
    // Holds for both outcomes: a success removes its package, and a refused signature discards it,
    // whereas a refusal by one of the request's rules keeps the file.
    EXPECT_TRUE(std::filesystem::is_empty(ourTempDir())) << "a refused download was kept";
  }
}

// A folder holding a newer Vexto keeps it unless the user allowed going back; the other folders go on.
TEST_F(PipelineTest, NoSilentDowngrade) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    const auto newer = dir / (allowed ? "allowed" : "kept") / "Plugins";
    const auto fresh = dir / (allowed ? "allowed-fresh" : "kept-fresh") / "Plugins";
    // The manifest alone marks the folder as holding 2.10.0, newer than the 2.1.0 on offer since
    // 10 is greater than 1. No earlier version is passed with the target, so the pipeline has to
    // read it from the folder.
    testing::writeFile(newer / "Vexto" / "release_manifest.json", R"({"plugin_version": "2.10.0"})");
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    InstallRequest request{sender, info(), {{newer}, {fresh}}};
    request.allowDowngrade = allowed;
    const Result<std::vector<std::string>> result = runInstallPipeline(request, platform, platform, platform);
    // Leaving a newer version in place is no failure: the run succeeds and still returns one line
    // for each folder, in their order.
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->size(), 2u);
    if (allowed) {
      EXPECT_TRUE(std::filesystem::exists(newer / "Vexto" / "main.rb"));
    } else {
      EXPECT_EQ((*result)[0], platform::pathToText(newer) + "：已是更新的版本 2.10.0，未降级");
      // main.rb was not there before, so its absence shows that the skipped folder received no
      // files.
      EXPECT_FALSE(std::filesystem::exists(newer / "Vexto" / "main.rb"));
    }
    EXPECT_TRUE(std::filesystem::exists(fresh / "Vexto" / "main.rb"));
  }
}

// The window may close while a query is still inside curl: the process must still end cleanly, static
// destructors and all.
TEST(WorkerAtExit, ProcessEndsWhileAWorkerIsInsideCurl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts any error output, so the exit code alone decides: 0 means that the
  // worker was reading the body and the process still ended normally.
  EXPECT_EXIT(exitWhileAQueryRuns(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexto::session
