#include "main/detection_ahead.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fake_platform.h"

namespace vexto::app {
namespace {

using vexto::testing::FakeThreads;

// Made ahead on a thread or, where the platform gives none, when first asked: createApp sees the same
// answers either way, and each check runs once for them; a later running check (the re-check) asks afresh.
TEST(DetectionAhead, FirstCallsTakeTheAnswersMadeAheadLaterCallsAskAgain) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "no thread" : "thread");
    FakeThreads platform;
    platform.refuseThreads = refuse;
    auto detections = std::make_shared<std::atomic<int>>(0);
    auto checks = std::make_shared<std::atomic<int>>(0);
    DetectionAhead ahead(
        platform,
        [detections] {
          ++*detections;
          detect::InstallTarget target;
          target.year = 2024;
          target.pluginsDir = "/plugins/2024";
          return std::vector<detect::InstallTarget>{target};
        },
        [checks] { return ++*checks == 1; });  // running at start, not at the re-check
    AppServices services;
    ahead.wire(services);
    const auto targets = services.detectInstallTargets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].year, 2024);
    EXPECT_EQ(targets[0].pluginsDir, "/plugins/2024");
    EXPECT_TRUE(services.isSketchUpRunning());
    EXPECT_EQ(detections->load(), 1);
    EXPECT_EQ(checks->load(), 1);
    EXPECT_FALSE(services.isSketchUpRunning());
    EXPECT_EQ(checks->load(), 2);
    EXPECT_EQ(services.detectInstallTargets().size(), 1u);
    EXPECT_EQ(detections->load(), 2);
  }
}

}  // namespace
}  // namespace vexto::app
