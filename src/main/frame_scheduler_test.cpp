/*
 * Checks the scheduler's frame counts and wait times against time points passed in by hand, so no
 * test has to sleep.
 */
#include "main/frame_scheduler.h"

#include <gtest/gtest.h>

namespace vexto::app {
namespace {

using namespace std::chrono_literals;
using Clock = FrameScheduler::Clock;

// Draws frames as a backend would until the scheduler says to wait; returns how many were drawn.
int drawWhileDue(FrameScheduler& scheduler, bool input, Clock::time_point now,
                 std::optional<std::chrono::milliseconds> redrawAfter = std::nullopt) {
  int drawn = 0;
  // Input counts for the first pass alone; repeated, it would set the count back to three each
  // time and the loop would never end.
  while (scheduler.beginFrame(input && drawn == 0, now)) {
    scheduler.frameShown(redrawAfter, now);
    ++drawn;
    if (scheduler.waitLimit(now) != Clock::duration::zero()) break;
  }
  return drawn;
}

TEST(FrameScheduler, SettlesThreeFramesAfterStartAndInputThenWaitsForEvents) {
  FrameScheduler scheduler;
  const Clock::time_point t0{};
  EXPECT_EQ(scheduler.waitLimit(t0), Clock::duration::zero());
  EXPECT_EQ(drawWhileDue(scheduler, false, t0), 3);
  EXPECT_EQ(scheduler.waitLimit(t0), std::nullopt);  // idle: no timeout, nothing drawn
  EXPECT_FALSE(scheduler.beginFrame(false, t0 + 10s));
  EXPECT_EQ(drawWhileDue(scheduler, true, t0 + 10s), 3);
}

TEST(FrameScheduler, ARequestedRedrawDrawsOneFrameWhenItsTimeComes) {
  FrameScheduler scheduler;
  const Clock::time_point t0{};
  // Each of the three settling frames asks for a redraw, and the last one leaves it at t0 + 100ms.
  // The delay does not hold up the frames already due, so all three are drawn at t0.
  EXPECT_EQ(drawWhileDue(scheduler, false, t0, 100ms), 3);
  EXPECT_EQ(scheduler.waitLimit(t0 + 40ms), 60ms);
  EXPECT_FALSE(scheduler.beginFrame(false, t0 + 99ms));
  EXPECT_TRUE(scheduler.beginFrame(false, t0 + 100ms));
  scheduler.frameShown(std::nullopt, t0 + 100ms);  // the worker is done: no further redraw
  EXPECT_EQ(scheduler.waitLimit(t0 + 100ms), std::nullopt);
  EXPECT_EQ(scheduler.waitLimit(t0 + 1s), std::nullopt);
}

TEST(FrameScheduler, AMinimisedWindowRestsUntilInput) {
  FrameScheduler scheduler;
  // Drops the three frames a new scheduler starts with.
  scheduler.rest();
  EXPECT_FALSE(scheduler.beginFrame(false, Clock::time_point{}));
  EXPECT_TRUE(scheduler.beginFrame(true, Clock::time_point{}));
}

}  // namespace
}  // namespace vexto::app
