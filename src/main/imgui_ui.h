#pragma once
// The widget layer drawn with Dear ImGui. The window code (GLFW on Linux, Win32 on Windows) owns the ImGui
// context, the renderer and the glyph atlas; this class only lays out.

#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/glyph_atlas.h"
#include "main/ui.h"

namespace vexto::app {

class ImGuiUi final : public Ui {
 public:
  explicit ImGuiUi(GlyphAtlas& atlas) : atlas_(atlas) {}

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
  ImVec4 colour(Tone tone) const;

  GlyphAtlas& atlas_;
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
