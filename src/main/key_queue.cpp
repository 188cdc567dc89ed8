/*
 * Drains waiting events into the caller's key states; each event is removed before its key is
 * checked, so dropped keys cannot block.
 */
#include "main/key_queue.h"

namespace vexto::app {

void KeyQueue::applyTo(std::span<bool> keysDown) {
  while (!events_.empty()) {
    const Event event = events_.front();
    events_.pop_front();
    if (event.key < 0 || static_cast<std::size_t>(event.key) >= keysDown.size()) continue;
    keysDown[static_cast<std::size_t>(event.key)] = event.down;
    if (event.down) return;
  }
}

}  // namespace vexto::app
