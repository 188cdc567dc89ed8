// A slow but steady link: a package that needs longer than one exchange's time limit arrives whole when the
// server serves byte ranges. Minutes long, so it runs in the "slow" test set (ctest --preset slow), not in
// scripts/test.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/download.h"
#include "fake_platform.h"
#include "http_test_server.h"
#include "test_support.h"

namespace vexto::api {
namespace {

using namespace std::chrono_literals;

TEST(SlowLink, APackageLongerThanOneExchangeArrivesWhole) {
  // 3 MiB at 20 KiB/s: about 154 s, past the 120 s an exchange may take.
  std::mt19937 generator(7);
  std::string payload(3 * 1024 * 1024, '\0');
  for (char& c : payload) c = static_cast<char>(generator());
  std::mutex mutex;
  std::vector<std::string> ranges;
  testing::HttpTestServer server;
  server.on("/slow.rbz", [&](const testing::TestRequest& request, testing::TestConnection& connection) {
    const std::string range = request.header("range");
    {
      std::lock_guard lock(mutex);
      ranges.push_back(range);
    }
    const std::uint64_t from = range.empty() ? 0 : std::stoull(range.substr(6));
    std::string head = "Accept-Ranges: bytes\r\n";
    if (from > 0)
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(payload.size() - 1) +
              "/" + std::to_string(payload.size()) + "\r\n";
    if (!connection.sendHead(from > 0 ? 206 : 200, payload.size() - from, head)) return;
    for (std::uint64_t at = from; at < payload.size(); at += 2048) {
      if (!connection.send(std::string_view(payload).substr(at, 2048))) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  server.start();
  testing::TempDir dir;
  testing::FakePlatform platform;
  std::vector<std::uint64_t> progress;
  const auto result =
      downloadPackage(platform, server.url("/slow.rbz"), dir / "slow.rbz", DestinationMode::CreateNew,
                      payload.size(), [&](std::uint64_t count) { progress.push_back(count); });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, payload.size());
  EXPECT_TRUE(testing::readFile(dir / "slow.rbz") == payload);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  std::lock_guard lock(mutex);
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1].rfind("bytes=", 0), 0u);
  EXPECT_TRUE(platform.sleeps().empty());
}

}  // namespace
}  // namespace vexto::api
