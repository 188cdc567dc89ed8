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

}  // namespace vexto::app
