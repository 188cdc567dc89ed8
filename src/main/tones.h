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

// The colours of the screen's primary button ("开始安装", "完成"): the accent, dark enough for white text to
// stay readable on it, and a plainly dimmer form while it cannot be pressed.
struct ButtonColours {
  Rgba text, normal, hovered, active;
};
ButtonColours primaryButtonColours(bool enabled);

}  // namespace vexto::app
