/*
 * Counts down the frames still due and holds at most one redraw time; a backend loop asks
 * waitLimit how long to sleep, then beginFrame whether to draw, and reports to frameShown, which
 * takes one frame off.
 */
#include "main/frame_scheduler.h"

#include <algorithm>

namespace vexto::app {

std::optional<FrameScheduler::Clock::duration> FrameScheduler::waitLimit(Clock::time_point now) const {
  if (framesDue_ > 0) return Clock::duration::zero();
  if (redrawAt_) return std::max(Clock::duration::zero(), *redrawAt_ - now);
  return std::nullopt;
}

bool FrameScheduler::beginFrame(bool input, Clock::time_point now) {
  if (input) {
    framesDue_ = SETTLE_FRAMES;
  } else if (framesDue_ == 0) {
    if (!redrawAt_ || now < *redrawAt_) return false;
    framesDue_ = 1;
  }
  return true;
}

void FrameScheduler::frameShown(std::optional<std::chrono::milliseconds> redrawAfter, Clock::time_point now) {
  if (framesDue_ > 0) --framesDue_;
  // A frame that asks for no redraw cancels the one pending.
  redrawAt_.reset();
  if (redrawAfter) redrawAt_ = now + *redrawAfter;
}

}  // namespace vexto::app
