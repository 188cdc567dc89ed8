#pragma once
// The widget layer drawn with Dear ImGui. The window code (GLFW on Linux, Win32 on Windows) owns the ImGui
// context, the renderer and the glyph atlas; this class lays out, breaks lines and keeps the keyboard focus.

#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/glyph_atlas.h"
#include "main/line_breaker.h"
#include "main/ui.h"

namespace vexto::app {

class ImGuiUi final : public Ui {
 public:
  explicit ImGuiUi(GlyphAtlas& atlas) : atlas_(atlas) {}

  // Before each ImGui::NewFrame: Return activates like Space, and a key that moves or uses the focus shows
  // the focus mark.
  void beforeNewFrame();
  // Around frameUpdate, inside ImGui::NewFrame / ImGui::Render.
  void beginFrame();
  void endFrame();
  // The texts of this frame brought characters the atlas lacks: rebuild and draw the frame again.
  bool lacksGlyphs() const { return lacksGlyphs_; }
  // The panels' heights or a row's items changed in this frame: one more frame settles the layout.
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
    int index = -1;    // a row's entry in rows_
    float top = 0;     // screen y where a row starts
    float height = 0;  // tallest item of a row so far
  };
  // What a row measured the last time it was laid out: centring and the room of a label need it before
  // the row's later items are drawn.
  struct RowSizes {
    float height = 0;
    std::vector<float> heights;
    std::vector<float> widths;
  };
  struct Focusable {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;
    ImRect rect;
    Panel panel = Panel::Central;
  };

  void beforeItem();
  void afterItem(bool counts = true);
  void addFocusable();
  void focus(const Focusable& item, bool showMark);
  void need(std::string_view text, float size);
  AdvanceFn advance(ImFont* font) const;
  void tooltip(std::string_view text, ImFont* font);

  GlyphAtlas& atlas_;
  std::map<std::string, int> buttonCounts_;

  std::vector<Layout> layout_;
  std::vector<RowSizes> rows_;
  int rowCount_ = 0;
  std::optional<Panel> panel_;
  float headerBottom_ = 0;
  float footerHeight_ = 0;
  float footerTop_ = 0;
  bool lacksGlyphs_ = false;
  bool layoutChanged_ = false;
  bool closeRequested_ = false;
  std::optional<std::chrono::milliseconds> redrawAfter_;

  // Keyboard: Tab moves through focusables_ in the order they appear on screen (ImGui 1.86 tabs only
  // through text fields, and only within one window).
  std::vector<Focusable> focusables_;
  int tabKey_ = -1;
  bool tabPressed_ = false;
  bool tabBack_ = false;
};

}  // namespace vexto::app
