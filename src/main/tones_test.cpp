#include "main/tones.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexto::app {
namespace {

// WCAG relative luminance and contrast: what the eye sees as brighter, not what the numbers say.
float linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float luminance(Rgba c) {
  return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
}
float contrast(Rgba a, Rgba b) {
  const float la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

TEST(Tones, StrongIsBrighterAndWeakDimmerThanBodyTextAndAllAreReadable) {
  const Rgba strong = toneColour(Tone::Strong), normal = toneColour(Tone::Normal),
             weak = toneColour(Tone::Weak);
  // Visibly apart: each step at least 1.4 times the contrast of the next.
  EXPECT_GE(contrast(strong, normal), 1.4f);
  EXPECT_GE(contrast(normal, weak), 1.4f);
  EXPECT_GT(luminance(strong), luminance(normal));
  EXPECT_GT(luminance(normal), luminance(weak));
  for (Tone tone : {Tone::Normal, Tone::Strong, Tone::Weak, Tone::Error, Tone::Warning}) {
    EXPECT_GE(contrast(toneColour(tone), BACKGROUND), 4.5f) << static_cast<int>(tone);
    EXPECT_EQ(toneColour(tone).a, 1.0f);
  }
}

TEST(Tones, ErrorIsRedAndWarningOrange) {
  const Rgba error = toneColour(Tone::Error), warning = toneColour(Tone::Warning);
  EXPECT_GT(error.r - std::max(error.g, error.b), 0.4f);
  EXPECT_GT(warning.r, warning.g);
  EXPECT_GT(warning.g - warning.b, 0.3f);
  EXPECT_GT(warning.g - error.g, 0.2f);  // told apart from the error colour
}

TEST(Tones, PrimaryButtonIsReadableWhenEnabledAndPlainlyDimmerWhenNot) {
  const ButtonColours on = primaryButtonColours(true), off = primaryButtonColours(false);
  for (const Rgba background : {on.normal, on.hovered, on.active})
    EXPECT_GE(contrast(on.text, background), 4.5f);
  // The accent is a blue, not a grey like the other buttons.
  EXPECT_GT(on.normal.b - on.normal.r, 0.4f);
  // Disabled: its text says less, and the button stands out less from the window.
  EXPECT_LT(contrast(off.text, off.normal), contrast(on.text, on.normal) / 2);
  EXPECT_LT(luminance(off.normal), luminance(on.normal));
  EXPECT_LT(luminance(off.text), luminance(on.text) / 2);
}

}  // namespace
}  // namespace vexto::app
