#pragma once
// The window's colours: a light and a dark palette after the Windows 11 look, with the system's accent on
// the primary button, the focus ring, the progress bar and links. The accent is moved as far as needed
// toward black or white to stay readable on its background, so any accent a user picks keeps the contrast.

#include <optional>

#include "main/ui.h"
#include "platform/platform.h"

namespace vexto::app {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};

enum class Scheme { Light, Dark };

// What the system says about its look; a system that does not say gets the light scheme and Windows'
// own blue.
struct Appearance {
  Scheme scheme = Scheme::Light;
  std::optional<Rgba> accent;
};

inline constexpr Rgba DEFAULT_ACCENT{0.0f, 0.471f, 0.831f, 1.0f};  // #0078D4

// One state's colours of a control.
struct ControlColours {
  Rgba fill, edge, text;
};

struct Palette {
  Scheme scheme = Scheme::Light;
  Rgba background;  // the header and the list
  Rgba footer;      // the band of buttons at the bottom
  Rgba divider;     // between the bands
  Rgba text, strong, weak, error, warning;
  Rgba disabledText;
  // Buttons: rest, hover, pressed, disabled.
  ControlColours button, buttonHover, buttonPressed, buttonDisabled;
  ControlColours primary, primaryHover, primaryPressed, primaryDisabled;
  // Check boxes: the empty box's edge and fill, the ticked box's fill and mark.
  Rgba boxEdge, boxFill, boxFillHover, boxTicked, boxTickedHover, boxMark;
  Rgba focus;  // the ring around the control that has the keyboard focus
  Rgba link, linkHover;
  Rgba track, bar;  // the progress bar's groove and its filled part
  Rgba tooltip, tooltipEdge;
  Rgba dialog, dialogEdge, shade;  // a dialog's surface, its edge, and the veil over the window behind it
};

Palette makePalette(const Appearance& appearance);
// From what the system says: 0xRRGGBB.
Appearance appearanceOf(const platform::SystemLook& look);

// The colour of a text tone in a palette.
Rgba toneColour(const Palette& palette, Tone tone);

// WCAG relative luminance and contrast ratio (1 … 21): what the eye sees as apart, not what the numbers say.
float luminance(Rgba c);
float contrast(Rgba a, Rgba b);

}  // namespace vexto::app
