#pragma once
// The widget layer drawn with Dear ImGui, and the fonts it bakes. The window code (GLFW on Linux, Win32 on
// Windows) owns the ImGui context and the renderer; this class only lays out and keeps the glyph atlas.

#include <imgui.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/fonts.h"
#include "main/ui.h"

namespace vexto::app {

class ImGuiUi final : public Ui {
 public:
  static constexpr float BODY_SIZE = 14.0f;
  static constexpr float HEADING_SIZE = 20.0f;

  // The fonts to bake; scale is the monitor's content scale (1.0 at 96 dpi).
  void setFonts(FontSet fonts) { fonts_ = std::move(fonts); }
  const FontSet& fonts() const { return fonts_; }
  // Adds the characters of text to the glyphs to bake at a size (0 is the body size).
  void addGlyphs(std::string_view text, float size = 0.0f);
  // Rebuilds the ImGui atlas with every glyph asked for so far at the given scale and scales the style;
  // the renderer must upload the atlas afresh afterwards.
  void buildFonts(float scale);
  float scale() const { return scale_; }

  // Around frameUpdate, inside ImGui::NewFrame / ImGui::Render.
  void beginFrame();
  void endFrame();
  // The texts of this frame brought characters the atlas lacks: rebuild and draw the frame again.
  bool lacksGlyphs() const { return lacksGlyphs_; }
  // The panels' heights changed in this frame: one more frame settles the layout.
  bool layoutChanged() const { return layoutChanged_; }

  bool closeRequested() const { return closeRequested_; }
  std::optional<std::chrono::milliseconds> redrawAfter() const { return redrawAfter_; }

  void beginPanel(Panel panel) override;
  void endPanel() override;
  void space(float points) override;
  void heading(std::string_view text) override;
  void label(std::string_view text, TextStyle style) override;
  void separator() override;
  void beginRow() override;
  void endRow() override;
  void beginColumn() override;
  void endColumn() override;
  void spinner() override;
  void progressBar(float fraction) override;
  bool button(std::string_view text, ButtonStyle style) override;
  bool checkbox(std::string_view id, bool& value) override;
  void beginDisabled(bool disabled) override;
  void endDisabled() override;
  void requestClose() override { closeRequested_ = true; }
  void requestRedrawAfter(std::chrono::milliseconds delay) override;

 private:
  struct Layout {
    bool row = false;
    int items = 0;
  };
  void beforeItem();
  void need(std::string_view text, float size);
  static float bakedSize(float size);
  ImFont* font(float size);
  ImVec4 colour(Tone tone) const;

  FontSet fonts_;
  float scale_ = 1.0f;
  // Glyphs per baked size: only what the texts of that size need, so a build stays a few milliseconds.
  std::map<float, std::set<ImWchar>> wanted_;
  std::map<float, std::set<ImWchar>> baked_;
  std::set<ImWchar> missing_;                  // in no font: asking again would rebuild forever
  std::map<float, ImVector<ImWchar>> ranges_;  // ImGui keeps pointers to them until the next build
  std::map<float, ImFont*> bySize_;
  std::map<std::string, int> buttonCounts_;

  std::vector<Layout> layout_;
  std::optional<Panel> panel_;
  float headerBottom_ = 0;
  float footerHeight_ = 0;
  float footerTop_ = 0;
  float footerStart_ = 0;
  bool lacksGlyphs_ = false;
  bool layoutChanged_ = false;
  bool closeRequested_ = false;
  std::optional<std::chrono::milliseconds> redrawAfter_;
};

}  // namespace vexto::app
