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
#include "main/keys.h"
#include "main/line_breaker.h"
#include "main/tones.h"
#include "main/ui.h"

namespace vexto::app {

class ImGuiUi final : public Ui {
 public:
  ImGuiUi(GlyphAtlas& atlas, Palette palette) : atlas_(atlas), palette_(palette) {}

  const Palette& palette() const { return palette_; }

  // Before each ImGui::NewFrame: Return activates a focused button (else the screen's default one), Escape
  // is kept from ImGui, and a key that moves or uses the focus shows the focus mark.
  void beforeNewFrame();
  // Around frameUpdate, inside ImGui::NewFrame / ImGui::Render.
  void beginFrame();
  void endFrame();
  // The texts of this frame brought characters the atlas lacks: rebuild and draw the frame again.
  bool lacksGlyphs() const { return lacksGlyphs_; }
  // The panels' heights or a row's items changed in this frame: one more frame settles the layout.
  bool layoutChanged() const { return layoutChanged_; }

  bool closeRequested() const { return closeRequested_; }
  // The window's close control was used: the app decides in its next frame (takeCloseRequest).
  void askToClose() { closeAsked_ = true; }
  std::optional<std::chrono::milliseconds> redrawAfter() const { return redrawAfter_; }

  void beginPanel(Panel panel) override;
  void endPanel() override;
  void beginDialog(std::string_view title) override;
  void endDialog() override;
  void space(float points) override;
  void fill() override;
  void logo(float points) override;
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
  void describe(std::string_view text) override;
  bool takeCloseRequest() override;
  bool copyPressed() override { return copyPressed_; }
  void copyToClipboard(std::string_view text) override;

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
    std::vector<float> leastWidths;  // what each item needs at the least: texts that give way shrink to "…"
  };
  struct Focusable {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;
    ImRect rect;
    Panel panel = Panel::Central;
    FocusKind kind = FocusKind::Button;
    bool takesFocus = false;
    bool inDialog = false;
  };

  void beforeItem();
  void afterItem(bool counts = true);
  void addFocusable(FocusKind kind, bool takesFocus = false);
  bool keyPressed(int key, bool& wasDown) const;
  void focus(const Focusable& item, bool showMark);
  void need(std::string_view text, float size);
  // The room the later items of the current row took the last time it was laid out.
  float laterWidth() const;
  // Sets ImGui's style from the palette at the atlas's scale.
  void applyStyle();
  bool focusShown(ImGuiID id) const;
  void focusRing(const ImRect& rect, float rounding);
  bool link(const std::string& id, std::string_view text, bool usable);
  AdvanceFn advance(ImFont* font) const;
  void tooltip(std::string_view text, ImFont* font);  // while hovered
  void tooltipBody(std::string_view text, ImFont* font);

  GlyphAtlas& atlas_;
  Palette palette_;
  float styledScale_ = 0;
  // Whether a dialog was open in the last frame, and the panel outside it.
  bool dialogOpen_ = false;
  bool dialogShown_ = false;
  std::optional<Panel> beforeDialog_;
  bool dialogBegun_ = false;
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
  std::vector<ImGuiID> shownBefore_;  // the focusables of the frame before
  int tabKey_ = -1;
  bool tabPressed_ = false;
  bool tabBack_ = false;
  // Escape is ours too: ImGui would take the focus off its widget, and the next Return would start over.
  int escapeKey_ = -1;
  // Keys seen down at the last layout: a press counts once, however often a frame is laid out again.
  bool enterDown_ = false;
  bool escapeDown_ = false;
  bool copyDown_ = false;
  KeyEffect keys_;
  bool copyPressed_ = false;
  bool closeAsked_ = false;
  float nextLeastWidth_ = -1;
};

}  // namespace vexto::app
