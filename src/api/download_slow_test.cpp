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
    {
      std::lock_guard lock(mutex);
      ranges.push_back(request.header("range"));
    }
    testing::FileAnswer slow;
    slow.piece = 2048;
    slow.pause = 100ms;
    connection.serveFile(request, payload, slow);
  });
  server.start();
  testing::TempDir dir;
  testing::FakePlatform platform;
  std::vector<std::uint64_t> progress;
  const auto result = downloadPackage(platform, platform, platform, server.url("/slow.rbz"), dir / "slow.rbz",
                                      DestinationMode::CreateNew, payload.size(),
                                      [&](std::uint64_t count) { progress.push_back(count); });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, payload.size());
  EXPECT_TRUE(testing::readFile(dir / "slow.rbz") == payload);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  std::lock_guard lock(mutex);
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1].rfind("bytes=", 0), 0u);
  EXPECT_TRUE(platform.threads.sleeps().empty());
}

}  // namespace
}  // namespace vexto::api
