#pragma once
// When the window draws: after input (that frame and two more, which settle hover and release states), when
// a frame asked to be drawn again after a delay, and never while idle. Both window backends follow it.

#include <chrono>
#include <optional>

namespace vexto::app {

class FrameScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // How long the backend may wait for events before calling beginFrame: zero while frames are due, until
  // the requested redraw when one is pending, else as long as it takes (absent).
  std::optional<Clock::duration> waitLimit(Clock::time_point now) const;
  // After the events were handled: whether to draw a frame now.
  bool beginFrame(bool input, Clock::time_point now);
  // After a frame was shown, with the redraw delay that frame asked for.
  void frameShown(std::optional<std::chrono::milliseconds> redrawAfter, Clock::time_point now);
  // Nothing to draw until the next input (a minimised window).
  void rest() { framesDue_ = 0; }

 private:
  static constexpr int SETTLE_FRAMES = 3;
  int framesDue_ = SETTLE_FRAMES;  // the first layout settles too
  std::optional<Clock::time_point> redrawAt_;
};

}  // namespace vexto::app
