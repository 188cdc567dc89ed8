#pragma once
// The colours behind the text tones, on the window's dark background. ImGui has one text colour, so the
// body colour is set below white: strong text is the brighter one, weak the dimmer one.

#include "main/ui.h"

namespace vexto::app {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};

Rgba toneColour(Tone tone);

// The window's background, behind every text.
inline constexpr Rgba BACKGROUND{0.06f, 0.06f, 0.06f, 1.0f};

}  // namespace vexto::app
