#include "main/tones.h"

namespace vexto::app {

Rgba toneColour(Tone tone) {
  switch (tone) {
    case Tone::Strong:
      return {1.0f, 1.0f, 1.0f, 1.0f};
    case Tone::Weak:
      return {0.55f, 0.55f, 0.58f, 1.0f};
    case Tone::Error:
      return {1.0f, 0.36f, 0.36f, 1.0f};
    case Tone::Warning:
      return {1.0f, 0.62f, 0.18f, 1.0f};
    case Tone::Normal:
      break;
  }
  return {0.78f, 0.78f, 0.80f, 1.0f};
}

ButtonColours primaryButtonColours(bool enabled) {
  if (!enabled) {
    const Rgba dim{0.16f, 0.21f, 0.28f, 1.0f};
    return {{0.42f, 0.44f, 0.47f, 1.0f}, dim, dim, dim};
  }
  return {{1.0f, 1.0f, 1.0f, 1.0f},
          {0.10f, 0.37f, 0.71f, 1.0f},
          {0.14f, 0.43f, 0.80f, 1.0f},
          {0.08f, 0.31f, 0.62f, 1.0f}};
}

}  // namespace vexto::app
