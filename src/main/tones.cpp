/*
 * Builds the colour palette for a scheme and an accent. appearanceOf turns the system's answer
 * into an Appearance, makePalette fills a Palette from it, and toneColour picks a text colour out
 * of the result. Neutral colours are fixed per scheme; accent shades are mixed toward black or
 * white and passed through until, which measures them with contrast. Nothing is kept between
 * calls, but inside makePalette the order matters, since later fields read earlier ones.
 */
#include "main/tones.h"

#include <algorithm>
#include <cmath>

namespace vexto::app {

namespace {

// Bits above the low 24 are masked off, so alpha comes from a alone. 0x0078D4 gives 0, 120/255 =
// 0.471 and 212/255 = 0.831.
constexpr Rgba hex(unsigned rgb, float a = 1.0f) {
  return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(rgb & 0xFF) / 255.0f, a};
}

constexpr Rgba WHITE{1, 1, 1, 1};
constexpr Rgba BLACK{0, 0, 0, 1};

// t is not clamped, and the result is opaque whatever alpha came in. Mixing toward black or white
// scales the gaps between channels by 1 - t, so the strongest channel stays the strongest.
Rgba mix(Rgba from, Rgba to, float t) {
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t, 1.0f};
}

// Moves c toward `away` (black or white) in small steps until it has the ratio against every one of the
// backgrounds: an accent too pale for white text, or too dark for a dark window, is shaded until it reads.
Rgba until(Rgba c, Rgba away, float ratio, std::initializer_list<Rgba> against) {
  // Step 0 tries the colour unshaded, so one that already passes is not moved; each further step
  // adds 2 %. Grey 0.85 against white at 4.6 stops at step 23, grey 0.459.
  for (int step = 0; step <= 50; ++step) {
    const Rgba shaded = mix(c, away, static_cast<float>(step) / 50.0f);
    bool enough = true;
    for (const Rgba& other : against) enough = enough && contrast(shaded, other) >= ratio;
    if (enough) return shaded;
  }
  // Only reached when the end colour itself misses the ratio. For the pairs makePalette uses,
  // black or white passes.
  return away;
}

// Undoes the sRGB encoding: a straight line near black, a power curve above it. Luminance has to
// be summed from linear light.
float linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

float luminance(Rgba c) {
  return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
}

float contrast(Rgba a, Rgba b) {
  // Taking the larger luminance on top makes the order of the arguments irrelevant. White on black
  // is 1.05 / 0.05 = 21, equal colours give 1.
  const float la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Palette makePalette(const Appearance& appearance) {
  const Rgba accent = appearance.accent.value_or(DEFAULT_ACCENT);
  Palette p;
  p.scheme = appearance.scheme;
  // Texts and control edges are checked against both bands; 4.6 and 3.1 leave a margin for rounding.
  constexpr float TEXT = 4.6f, EDGE = 3.1f;
  if (appearance.scheme == Scheme::Light) {
    p.background = hex(0xF9F9F9);
    p.footer = hex(0xF0F0F0);
    p.divider = hex(0xDCDCDC);
    p.strong = hex(0x000000);
    p.text = hex(0x1B1B1B);
    p.weak = hex(0x5C5C5C);
    p.error = hex(0xC42619);
    p.warning = hex(0x9A5B00);
    p.disabledText = hex(0xA0A0A0);
    p.dialog = hex(0xFFFFFF);
    // The text colours are copied by value, so p.text and p.disabledText must be set before the
    // buttons.
    p.button = {hex(0xFEFEFE), hex(0x838383), p.text};
    p.buttonHover = {hex(0xF3F3F3), hex(0x838383), p.text};
    p.buttonPressed = {hex(0xEBEBEB), hex(0x838383), hex(0x5C5C5C)};
    p.buttonDisabled = {hex(0xF5F5F5), hex(0xD0D0D0), p.disabledText};
    // White on the accent, as Windows draws its accent buttons in the light theme.
    const Rgba fill = until(mix(accent, BLACK, 0.15f), BLACK, TEXT, {WHITE});
    p.primary = {fill, fill, WHITE};
    // Lightening can cost the white text its contrast, so the shade is checked again. With a white
    // accent the fill is grey 0.459, the lightened 0.502 fails, and five steps toward black give
    // 0.452.
    const Rgba hover = until(mix(fill, WHITE, 0.08f), BLACK, TEXT, {WHITE});
    p.primaryHover = {hover, hover, WHITE};
    const Rgba pressed = until(mix(fill, BLACK, 0.1f), BLACK, TEXT, {hex(0xE6E6E6)});
    p.primaryPressed = {pressed, pressed, hex(0xE6E6E6)};
    p.primaryDisabled = {hex(0xBFBFBF), hex(0xBFBFBF), WHITE};
    p.boxEdge = hex(0x7A7A7A);
    p.boxFill = hex(0xFBFBFB);
    p.boxFillHover = hex(0xEEEEEE);
    // The fill was checked only against its white text, but that also sets it off from the bands:
    // luminance is at most 0.178, so on the footer the ratio is about 0.921 / 0.228 = 4.0.
    p.boxTicked = fill;
    p.boxTickedHover = hover;
    p.boxMark = WHITE;
    p.focus = until(accent, BLACK, EDGE, {p.background, p.footer});
    p.link = until(mix(accent, BLACK, 0.15f), BLACK, TEXT, {p.background, p.footer, p.dialog});
    // Starts from the finished link colour, so p.link has to come first; the three surfaces it is
    // measured against must be set by then too.
    p.linkHover = until(mix(p.link, BLACK, 0.2f), BLACK, TEXT, {p.background, p.footer, p.dialog});
    p.track = hex(0x838383);
    p.bar = until(accent, BLACK, EDGE, {p.background, p.footer});
    p.tooltip = hex(0xFFFFFF);
    p.tooltipEdge = hex(0xC8C8C8);
    p.dialogEdge = hex(0xC8C8C8);
    p.shade = {0, 0, 0, 0.3f};
  } else {
    p.background = hex(0x272727);
    p.footer = hex(0x1E1E1E);
    p.divider = hex(0x3A3A3A);
    p.strong = hex(0xFFFFFF);
    p.text = hex(0xE4E4E4);
    p.weak = hex(0xB0B0B0);
    p.error = hex(0xFF8A80);
    p.warning = hex(0xFCE100);
    p.disabledText = hex(0x707070);
    p.dialog = hex(0x2B2B2B);
    p.button = {hex(0x363636), hex(0x8C8C8C), p.text};
    p.buttonHover = {hex(0x3E3E3E), hex(0x8C8C8C), p.text};
    p.buttonPressed = {hex(0x2F2F2F), hex(0x8C8C8C), hex(0xC8C8C8)};
    p.buttonDisabled = {hex(0x2E2E2E), hex(0x444444), p.disabledText};
    // Dark text on a light shade of the accent, as Windows draws them in the dark theme.
    const Rgba fill = until(mix(accent, WHITE, 0.45f), WHITE, TEXT, {BLACK});
    p.primary = {fill, fill, BLACK};
    const Rgba hover = until(mix(fill, BLACK, 0.08f), WHITE, TEXT, {BLACK});
    p.primaryHover = {hover, hover, BLACK};
    const Rgba pressed = until(mix(fill, BLACK, 0.15f), WHITE, TEXT, {hex(0x1A1A1A)});
    p.primaryPressed = {pressed, pressed, hex(0x1A1A1A)};
    p.primaryDisabled = {hex(0x434343), hex(0x434343), hex(0x737373)};
    p.boxEdge = hex(0x9A9A9A);
    p.boxFill = hex(0x2B2B2B);
    p.boxFillHover = hex(0x353535);
    p.boxTicked = fill;
    p.boxTickedHover = hover;
    p.boxMark = BLACK;
    p.focus = until(mix(accent, WHITE, 0.3f), WHITE, EDGE, {p.background, p.footer});
    p.link = until(mix(accent, WHITE, 0.45f), WHITE, TEXT, {p.background, p.footer, p.dialog});
    p.linkHover = until(mix(p.link, WHITE, 0.3f), WHITE, TEXT, {p.background, p.footer, p.dialog});
    p.track = hex(0x9A9A9A);
    p.bar = until(mix(accent, WHITE, 0.3f), WHITE, EDGE, {p.background, p.footer});
    p.tooltip = hex(0x2C2C2C);
    p.tooltipEdge = hex(0x4A4A4A);
    p.dialogEdge = hex(0x4A4A4A);
    p.shade = {0, 0, 0, 0.5f};
  }
  return p;
}

Appearance appearanceOf(const platform::SystemLook& look) {
  Appearance appearance{look.dark ? Scheme::Dark : Scheme::Light, std::nullopt};
  // Tests whether an accent is given, not its value, so black (0) counts as one. Without it the
  // field stays empty and makePalette takes DEFAULT_ACCENT.
  if (look.accent) appearance.accent = hex(*look.accent);
  return appearance;
}

Rgba toneColour(const Palette& palette, Tone tone) {
  switch (tone) {
    case Tone::Strong:
      return palette.strong;
    case Tone::Weak:
      return palette.weak;
    case Tone::Error:
      return palette.error;
    case Tone::Warning:
      return palette.warning;
    case Tone::Normal:
      break;
  }
  return palette.text;
}

}  // namespace vexto::app
