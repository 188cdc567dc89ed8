#pragma once
// Key presses and releases in the order they came. ImGui 1.86 reads only which keys are down when a frame
// starts, so a key pressed and released between two frames (a quick tap, or a test's synthetic keys) would
// never be seen: each frame takes the events up to and including the next press and leaves the rest for
// the frames after it.

#include <deque>
#include <span>

namespace vexto::app {

class KeyQueue {
 public:
  void push(int key, bool down) { events_.push_back(Event{key, down}); }
  bool empty() const { return events_.empty(); }
  // Applies the waiting events to the key states (indexed by key; other keys are dropped) up to and
  // including the first press.
  void applyTo(std::span<bool> keysDown);

 private:
  struct Event {
    int key;
    bool down;
  };
  std::deque<Event> events_;
};

}  // namespace vexto::app
