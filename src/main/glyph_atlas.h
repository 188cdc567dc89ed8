#pragma once
// The glyphs the window draws, baked by ImGui per text size: only the characters the texts of a size have
// needed so far, so a build stays a few milliseconds even with a Chinese font of tens of megabytes.

#include <imgui.h>

#include <map>
#include <set>
#include <string_view>

#include "main/fonts.h"

namespace vexto::app {

class GlyphAtlas {
 public:
  static constexpr float BODY_SIZE = 14.0f;
  static constexpr float HEADING_SIZE = 20.0f;

  void setFonts(FontSet fonts) { fonts_ = std::move(fonts); }
  const FontSet& fonts() const { return fonts_; }

  // Rebuilds ImGui's atlas with every glyph asked for so far, at the monitor's content scale (1.0 at 96 dpi);
  // the renderer must upload the atlas afresh afterwards.
  void build(float scale);
  float scale() const { return scale_; }

  // Notes the characters of a text drawn at a size (0 is the body size); true when the atlas lacks some of
  // them and must be built again before the frame is shown.
  bool need(std::string_view text, float size);
  // The baked font nearest above a size.
  ImFont* font(float size) const;

 private:
  static float bakedSize(float size);

  FontSet fonts_;
  float scale_ = 1.0f;
  std::map<float, std::set<ImWchar>> wanted_;
  std::map<float, std::set<ImWchar>> baked_;
  std::set<ImWchar> missing_;                  // in no font: asking again would rebuild forever
  std::map<float, ImVector<ImWchar>> ranges_;  // ImGui keeps pointers to them until the next build
  std::map<float, ImFont*> bySize_;
};

}  // namespace vexto::app
