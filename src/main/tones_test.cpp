/*
 * Checks the palettes by measured contrast and channel differences rather than by exact colours,
 * so shades can be retuned as long as they stay readable and recognisable. The first two tests run
 * makePalette over each scheme and accent pair from cases; the last two look at hue, with the
 * default accent and a green one. The fixed colours are not checked in makePalette, so these tests
 * are what holds them to the limits.
 */
#include "main/tones.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexto::app {
namespace {

struct Case {
  std::string name;
  Appearance appearance;
};

// Both schemes with Windows' default blue, and accents a user may pick that are too pale or too dark to be
// used as they are: yellow, light pink, white, black, a deep navy.
std::vector<Case> cases() {
  std::vector<Case> out;
  // nullopt takes the path where makePalette falls back to DEFAULT_ACCENT.
  const std::pair<const char*, std::optional<Rgba>> accents[] = {{"default", std::nullopt},
                                                                 {"yellow", Rgba{1.0f, 0.725f, 0.0f}},
                                                                 {"pink", Rgba{1.0f, 0.75f, 0.85f}},
                                                                 {"white", Rgba{1, 1, 1}},
                                                                 {"black", Rgba{0, 0, 0}},
                                                                 {"navy", Rgba{0.0f, 0.1f, 0.3f}},
                                                                 {"green", Rgba{0.06f, 0.49f, 0.06f}}};
  // Two schemes times seven accents make 14 cases; the name goes into SCOPED_TRACE, so a failure
  // tells which one broke.
  for (const Scheme scheme : {Scheme::Light, Scheme::Dark})
    for (const auto& [name, accent] : accents)
      out.push_back({std::string(scheme == Scheme::Light ? "light " : "dark ") + name, {scheme, accent}});
  return out;
}

// The limits sit just below the 4.6 and 3.1 that makePalette aims for, so rounding in the shading
// cannot fail them.
TEST(Palette, TextsReadAtLeastFourAndAHalfToOneAndControlEdgesThreeToOne) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Palette p = makePalette(c.appearance);
    // Listed by hand: a new Tone has to be added here to be checked.
    const Tone tones[] = {Tone::Normal, Tone::Strong, Tone::Weak, Tone::Error, Tone::Warning};
    for (const Rgba surface : {p.background, p.footer, p.dialog}) {
      for (const Tone tone : tones) EXPECT_GE(contrast(toneColour(p, tone), surface), 4.5f);
      EXPECT_GE(contrast(p.link, surface), 4.5f);
      EXPECT_GE(contrast(p.linkHover, surface), 4.5f);
    }
    EXPECT_GE(contrast(p.text, p.tooltip), 4.5f);
    // The disabled states are left out, since they are meant to be dim.
    for (const ControlColours& state :
         {p.button, p.buttonHover, p.buttonPressed, p.primary, p.primaryHover, p.primaryPressed})
      EXPECT_GE(contrast(state.text, state.fill), 4.5f);
    for (const Rgba surface : {p.background, p.footer}) {
      for (const Rgba edge : {p.button.edge, p.boxEdge, p.boxTicked, p.focus, p.track, p.bar})
        EXPECT_GE(contrast(edge, surface), 3.0f);
      // The primary button stands out from the band it sits in.
      EXPECT_GE(contrast(p.primary.fill, surface), 3.0f);
    }
    EXPECT_GE(contrast(p.boxMark, p.boxTicked), 3.0f);
  }
}

TEST(Palette, StrongTextStandsOutMostAndWeakLeastAndDisabledIsPlainlyDimmer) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Palette p = makePalette(c.appearance);
    EXPECT_GT(contrast(p.strong, p.background), contrast(p.text, p.background));
    EXPECT_GE(contrast(p.text, p.background), 1.4f * contrast(p.weak, p.background));
    // Disabled text on its fill is about 1.8 to 1 in the light scheme and 2.1 in the dark one,
    // under half of the 4.6 an enabled primary button has at least.
    EXPECT_LT(contrast(p.primaryDisabled.text, p.primaryDisabled.fill),
              contrast(p.primary.text, p.primary.fill) / 2);
    EXPECT_LT(contrast(p.disabledText, p.background), contrast(p.weak, p.background));
  }
}

TEST(Palette, FollowsTheSchemeAndTheAccent) {
  const Palette light = makePalette({Scheme::Light, std::nullopt});
  const Palette dark = makePalette({Scheme::Dark, std::nullopt});
  EXPECT_GT(luminance(light.background), 0.85f);
  EXPECT_LT(luminance(dark.background), 0.05f);
  // Windows' blue stays a blue; a green accent makes green buttons, not blue ones.
  for (const Palette& p : {light, dark}) EXPECT_GT(p.primary.fill.b - p.primary.fill.r, 0.2f);
  for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
    const Palette green = makePalette({scheme, Rgba{0.06f, 0.49f, 0.06f}});
    // Green must lead the stronger of the other two channels. The accent's lead is 0.43; mixing 45
    // % toward white for the dark fill leaves 0.55 of it, about 0.24.
    for (const Rgba c : {green.primary.fill, green.focus, green.link, green.bar})
      EXPECT_GT(c.g - std::max(c.r, c.b), 0.1f);
  }
}

TEST(Palette, ErrorIsRedAndWarningOrangeOrYellow) {
  for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
    const Palette p = makePalette({scheme, std::nullopt});
    // The dark scheme is the tighter one: 0xFF - 0x8A is 117/255, about 0.46.
    EXPECT_GT(p.error.r - std::max(p.error.g, p.error.b), 0.4f);
    EXPECT_GT(p.warning.r, p.warning.g);
    EXPECT_GT(p.warning.g - p.warning.b, 0.3f);
    // The light scheme has little room here: 0x5B - 0x26 is 53/255, about 0.208.
    EXPECT_GT(p.warning.g - p.error.g, 0.2f);  // told apart from the error colour
  }
}

}  // namespace
}  // namespace vexto::app
