/*
 * Checks how queued key events spread over frames. A table of event lists is pushed into a new
 * queue per case, then drained frame by frame into strings of held keys.
 */
#include "main/key_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vexto::app {
namespace {

constexpr int SHIFT = 1, TAB = 2, SPACE = 3;

// The keys held in each frame until the queue is empty, as "S+T" strings.
std::vector<std::string> frames(KeyQueue& queue, std::array<bool, 8>& keys) {
  std::vector<std::string> out;
  while (!queue.empty()) {
    queue.applyTo(keys);
    std::string held;
    // The letter is picked by key - 1, so the constants must stay 1 to 3; space shows as X.
    for (int key : {SHIFT, TAB, SPACE})
      if (keys[key]) held += std::string(held.empty() ? "" : "+") + "STX"[key - 1];
    out.push_back(held);
  }
  return out;
}

TEST(KeyQueue, EveryPressGetsAFrameWithItsModifiersStillDown) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, bool>> events;
    std::vector<std::string> expected;
  };
  // In "two taps" the second frame takes the release and the next press together, so X shows twice
  // with no empty frame between.
  const Case cases[] = {
      {"a tap", {{TAB, true}, {TAB, false}}, {"T", ""}},
      {"two taps", {{SPACE, true}, {SPACE, false}, {SPACE, true}, {SPACE, false}}, {"X", "X", ""}},
      {"shift and tab", {{SHIFT, true}, {TAB, true}, {TAB, false}, {SHIFT, false}}, {"S", "S+T", ""}},
      {"releases alone", {{TAB, false}}, {""}},
      {"keys out of range are dropped", {{99, true}, {-1, true}, {TAB, true}}, {"T"}},
  };
  for (const auto& c : cases) {
    KeyQueue queue;
    std::array<bool, 8> keys{};
    for (const auto& [key, down] : c.events) queue.push(key, down);
    EXPECT_EQ(frames(queue, keys), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vexto::app
