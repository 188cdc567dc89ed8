// The install pipeline against nginx that goes down in the middle of the download: back again, the download
// goes on from its bytes and the package that passes its SHA-256 check is installed; still down, the run
// gives up after its pauses and leaves nothing in the temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "http_test_server.h"
#include "install/digest.h"
#include "nginx_server.h"
#include "session/install_worker.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace vexto::session {
namespace {

using namespace std::chrono_literals;

std::string randomBytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// nginx's ETag for a static file: its modification time and size in hex.
std::string nginxEtag(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_mtime),
                static_cast<unsigned long long>(info.st_size));
  return tag;
}

class NginxRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto nginx = testing::findNginx();
    if (!nginx) GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
    testing::TestCertificates certificates;
    ASSERT_TRUE(testing::makeTestCertificates(dir.path(), "nginx", certificates));
    std::filesystem::create_directories(dir / "www");
    // A stored random entry: the package is as large as its content, several times what the socket buffers
    // hold, so stopping nginx early really cuts it.
    content = randomBytes(6u << 20);
    testing::writeZip(dir / "www" / "vexto-2.1.0.rbz",
                      {testing::zipFile("Vexto.rb", "require 'Vexto/main'\n"), testing::zipDir("Vexto/"),
                       testing::zipFile("Vexto/data.bin", content)});
    package = dir / "www" / "vexto-2.1.0.rbz";
    std::filesystem::create_directories(dir / "nginx");
    server.emplace(
        *nginx, dir / "nginx",
        testing::NginxOptions{dir / "www", certificates.serverCertificate, certificates.serverKey, 2u << 20});
    ASSERT_EQ(server->start(), "");
    platform.files.tempDir = dir / "temp";
    platform.system.environment["CURL_CA_BUNDLE"] = certificates.caCertificate.string();
  }

  api::PackageInfo info() const {
    return {"2.1.0",
            "vexto-2.1.0.rbz",
            std::filesystem::file_size(package),
            *install::fileSha256(platform::systemPlatform(), package),
            server->url("/vexto-2.1.0.rbz"),
            ""};
  }

  // Runs the pipeline on a thread of its own and stops nginx as soon as the first bytes have arrived;
  // whilePaused runs in each pause between tries, once nginx has stopped.
  Result<std::vector<std::string>> runStoppingNginx(std::function<void()> whilePaused) {
    auto [sender, receiver] = makeChannel<WorkerMessage>();
    InstallRequest request{sender, info(), {Target{dir / "Plugins"}}};
    std::promise<void> stop;
    const std::shared_future<void> stopped = stop.get_future().share();
    platform.threads.onSleep = [&] {
      stopped.wait();
      if (whilePaused) whilePaused();
    };
    Result<std::vector<std::string>> result = Error{""};
    std::thread worker([&] { result = runInstallPipeline(request, platform, platform, platform); });
    for (;;) {
      const auto message = receiver.receiveFor(30s);
      if (!message) break;
      const auto* progress = std::get_if<Progress>(&*message);
      if (progress && progress->fraction && *progress->fraction > 0.0f) break;
    }
    server->stop();
    stop.set_value();
    worker.join();
    platform.threads.onSleep = nullptr;
    return result;
  }

  testing::TempDir dir;
  testing::FakePlatform platform;  // pauses take no time; the network is real
  std::filesystem::path package;
  std::string content;
  std::optional<testing::NginxServer> server;
};

TEST_F(NginxRestartTest, ADownloadCutByARestartGoesOnFromItsBytes) {
  std::string restarted;
  const auto result = runStoppingNginx([&] {
    if (restarted.empty()) restarted = "started: " + server->start();
  });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(restarted, "started: ");
  // The connection refused while nginx was down was asked again after one pause.
  EXPECT_EQ(platform.threads.sleeps(), std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_TRUE(testing::readFile(dir / "Plugins" / "Vexto" / "data.bin") == content);
  // The last request went on from the bytes held, naming the version they came from.
  const std::vector<std::string> requests = server->requests();
  ASSERT_FALSE(requests.empty());
  const std::string last = requests.back();
  const std::string lead = "206|bytes=";
  ASSERT_EQ(last.rfind(lead, 0), 0u) << last;
  const std::uint64_t from = std::stoull(last.substr(lead.size()));
  EXPECT_GT(from, 0u);
  EXPECT_LT(from, std::filesystem::file_size(package));
  EXPECT_EQ(last, lead + std::to_string(from) + "-|" + nginxEtag(package));
  EXPECT_TRUE(testing::treeOf(platform.files.tempDir / "vexto-installer").empty());
}

TEST_F(NginxRestartTest, AServerThatStaysDownLeavesNoPartialFile) {
  const auto result = runStoppingNginx({});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "下载失败：无法连接到 127.0.0.1:" + std::to_string(server->port()) + "（连接被拒绝）");
  EXPECT_EQ(result.errorKind(), ErrorKind::Network);
  EXPECT_EQ(platform.threads.sleeps(), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
  EXPECT_TRUE(testing::treeOf(platform.files.tempDir / "vexto-installer").empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "Plugins"));
}

}  // namespace
}  // namespace vexto::session
