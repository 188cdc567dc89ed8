#include "api/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/download_internal.h"
#include "http_test_server.h"
#include "platform/platform.h"
#include "test_support.h"

namespace vexto::api {
namespace {

using testing::HttpTestServer;
using namespace std::chrono_literals;

TEST(DownloadProgressText, NamesVersionAndBothCounts) {
  EXPECT_EQ(downloadProgressText("2.1.0", 1048575, 5767168), "正在下载 Vexto 2.1.0… 1024 KB / 5.5 MB");
  EXPECT_EQ(downloadProgressText("", 0, 1), "正在下载 Vexto … 0 KB / 0 KB");
}

std::string randomBytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using testing::TestConnection;
    using testing::TestRequest;
    server.on("/package", [this](const TestRequest&, TestConnection& c) { c.respond(200, payload, BINARY); });
    server.on("/gzip", [this](const TestRequest&, TestConnection& c) {
      c.respond(200, testing::gzipped(payload), BINARY, "Content-Encoding: gzip\r\n");
    });
    server.on("/empty", [](const TestRequest&, TestConnection& c) { c.respond(200, "", BINARY); });
    server.on("/missing",
              [](const TestRequest&, TestConnection& c) { c.respond(404, "not here", "text/plain"); });
    server.on(R"(/hop/(\d+))", [this](const TestRequest& request, TestConnection& c) {
      const int left = std::stoi(request.matches[1]);
      c.redirect(left == 0 ? otherHostUrl("/package") : server.url("/hop/" + std::to_string(left - 1)));
    });
    server.on("/to-missing",
              [this](const TestRequest&, TestConnection& c) { c.redirect(otherHostUrl("/missing")); });
    server.on("/cut", [this](const TestRequest&, TestConnection& c) {
      if (c.sendHead(200, payload.size())) c.send(std::string_view(payload).substr(0, 300000));
    });
    server.on("/trickle", [](const TestRequest&, TestConnection& c) {
      if (!c.sendHead(200, std::nullopt)) return;
      while (c.send("0123456789")) std::this_thread::sleep_for(50ms);
    });
    // A small announcement with a body that would fill the disk: 64 MiB of zeros in a 64 KiB gzip stream,
    // and a body that never ends.
    server.on("/bomb", [](const TestRequest&, TestConnection& c) {
      c.respond(200, testing::gzipped(std::string(64u << 20, '\0')), BINARY, "Content-Encoding: gzip\r\n");
    });
    server.on("/endless", [](const TestRequest&, TestConnection& c) {
      if (!c.sendHead(200, std::nullopt)) return;
      const std::string piece(65536, 'x');
      while (c.send(piece)) {
      }
    });
    server.start();
    // A second server, reached by another host name: redirects across hosts.
    other.on("/package", [this](const TestRequest&, TestConnection& c) { c.respond(200, payload, BINARY); });
    other.on("/missing", [](const TestRequest&, TestConnection& c) { c.respond(404, "", "text/plain"); });
    other.start();
  }
  std::string otherHostUrl(const std::string& path) const {
    return "http://localhost:" + std::to_string(other.port()) + path;
  }

  static constexpr const char* BINARY = "application/octet-stream";
  struct Run {
    Result<std::uint64_t> result = Error{""};
    std::vector<std::uint64_t> progress;
  };
  Run download(const std::string& url, const std::filesystem::path& destination,
               const HttpSettings& settings = PRODUCT_HTTP_SETTINGS, std::uint64_t maxBytes = UINT64_MAX) {
    Run run;
    run.result = downloadPackageWith(settings, url, destination, maxBytes,
                                     [&](std::uint64_t received) { run.progress.push_back(received); });
    return run;
  }

  const std::string payload = randomBytes(3 * 1024 * 1024 + 17);
  testing::TempDir dir;
  HttpTestServer server;
  HttpTestServer other;
};

TEST_F(DownloadTest, WritesTheBodyAndReportsARisingCount) {
  for (const std::string path : {"/package", "/gzip", "/hop/9"}) {
    SCOPED_TRACE(path);
    const auto destination = dir / "vexto.rbz";
    testing::writeFile(destination, std::string(5000000, 'x'));  // a leftover is emptied
    const Run run = download(server.url(path), destination);
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(*run.result, payload.size());
    EXPECT_TRUE(testing::readFile(destination) == payload);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), payload.size());
    for (std::size_t i = 1; i < run.progress.size(); ++i) EXPECT_GT(run.progress[i], run.progress[i - 1]);
    EXPECT_LE(run.progress.front(), 262144u);
  }
}

TEST_F(DownloadTest, EmptyBodyMakesAnEmptyFile) {
  const auto destination = dir / "empty.rbz";
  const Run run = download(server.url("/empty"), destination);
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  EXPECT_EQ(*run.result, 0u);
  EXPECT_TRUE(run.progress.empty());
  EXPECT_TRUE(std::filesystem::exists(destination));
  EXPECT_EQ(std::filesystem::file_size(destination), 0u);
}

TEST_F(DownloadTest, StatusOtherThan200CreatesNoFile) {
  for (const std::string path : {"/missing", "/to-missing", "/nowhere"}) {
    const auto destination = dir / "never.rbz";
    const Run run = download(server.url(path), destination);
    ASSERT_FALSE(run.result.ok()) << path;
    EXPECT_EQ(run.result.error(), "下载失败：服务器返回 HTTP 404") << path;
    EXPECT_FALSE(std::filesystem::exists(destination)) << path;
    EXPECT_TRUE(run.progress.empty());
  }
}

TEST_F(DownloadTest, NoResponseIsADownloadFailure) {
  for (const std::string& url :
       {server.url("/hop/10"), std::string("http://127.0.0.1:1/x"), std::string("::")}) {
    const Run run = download(url, dir / "none.rbz");
    ASSERT_FALSE(run.result.ok()) << url;
    EXPECT_EQ(run.result.error().rfind("下载失败：", 0), 0u) << run.result.error();
    EXPECT_EQ(run.result.error().find("服务器返回"), std::string::npos) << run.result.error();
  }
}

TEST_F(DownloadTest, BrokenOrEndlessBodiesAreInterrupted) {
  const HttpSettings shortLimits{std::chrono::milliseconds(800), std::chrono::milliseconds(500)};
  for (const std::string path : {"/cut", "/trickle"}) {
    const auto destination = dir / "part.rbz";
    const auto started = std::chrono::steady_clock::now();
    const Run run = download(server.url(path), destination, shortLimits);
    ASSERT_FALSE(run.result.ok()) << path;
    EXPECT_EQ(run.result.error().rfind("下载中断：", 0), 0u) << run.result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // What was written stays.
    ASSERT_FALSE(run.progress.empty()) << path;
    EXPECT_EQ(std::filesystem::file_size(destination), run.progress.back()) << path;
  }
}

// A body longer than announced stops as soon as it passes the announcement: the count is what arrived by
// then, and nothing past the announced size is written.
TEST_F(DownloadTest, StopsAsSoonAsTheBodyPassesTheAnnouncedSize) {
  for (const std::string path : {"/bomb", "/endless", "/package"}) {
    SCOPED_TRACE(path);
    const auto destination = dir / "over.rbz";
    const std::uint64_t announced = path == "/package" ? payload.size() - 1 : 238;
    const Run run = download(server.url(path), destination, PRODUCT_HTTP_SETTINGS, announced);
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_GT(*run.result, announced);
    EXPECT_LT(*run.result, announced + (1u << 20));
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), *run.result);
    std::error_code absent;
    const auto written = std::filesystem::file_size(destination, absent);
    EXPECT_LE(absent ? 0 : written, announced);
  }
  // Exactly the announced size is no overrun.
  const Run exact =
      download(server.url("/package"), dir / "exact.rbz", PRODUCT_HTTP_SETTINGS, payload.size());
  ASSERT_TRUE(exact.result.ok()) << exact.result.error();
  EXPECT_EQ(*exact.result, payload.size());
  EXPECT_TRUE(testing::readFile(dir / "exact.rbz") == payload);
}

TEST_F(DownloadTest, UnwritableDestinationNamesThePath) {
  const auto destination = dir / "no-such-folder" / "vexto.rbz";
  const Run run = download(server.url("/package"), destination);
  ASSERT_FALSE(run.result.ok());
  const std::string prefix = "无法写入临时文件 " + platform::pathToText(destination) + "：";
  EXPECT_EQ(run.result.error().rfind(prefix, 0), 0u) << run.result.error();
  EXPECT_NE(run.result.error().find("(os error "), std::string::npos) << run.result.error();
  // Also for an empty body, where the file is made only at the end.
  const Run empty = download(server.url("/empty"), destination);
  EXPECT_EQ(empty.result.error().rfind(prefix, 0), 0u) << empty.result.error();
}

}  // namespace
}  // namespace vexto::api
