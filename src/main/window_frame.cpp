/*
 * Repeats a frame's layout until its glyphs and panels settle or the tries run out, and returns
 * with the ImGui frame still open for the caller's ImGui::Render.
 */
#include <imgui.h>

#include "main/phase_log.h"
#include "main/window.h"

namespace vexto::app {

ToolkitItem lastImGuiItem() {
  const ImGuiContext& g = *GImGui;
  const auto rect = [](const ImRect& r) { return ScreenRect{r.Min.x, r.Min.y, r.Max.x, r.Max.y}; };
  return {g.LastItemData.ID, rect(g.LastItemData.Rect), rect(g.CurrentWindow->ClipRect)};
}

void layOutFrame(ImGuiUi& ui, GlyphAtlas& atlas, InstallerApp& app, const std::function<void()>& newFrame,
                 const std::function<void()>& uploadFonts, ListingUi* listing) {
  static bool first = true;  // the first frame's parts go to the start-up log
  for (int attempt = 0;; ++attempt) {
    phases::Mark phase;
    newFrame();
    if (first) phase.end("frame-backend");
    phase = phases::Mark();
    ui.beforeNewFrame();
    ImGui::NewFrame();
    ui.beginFrame();
    if (listing) {
      listing->beginFrame();
      frameUpdate(*listing, app);
      ui.endFrame();
      listing->endFrame(GImGui->NavId);  // where ui.endFrame left the focus
    } else {
      frameUpdate(ui, app);
      ui.endFrame();
    }
    if (first) phase.end("frame-layout");
    // Attempts count from 0, so the fourth layout is kept even if glyphs are still lacking.
    if (attempt == 3 || !(ui.lacksGlyphs() || ui.layoutChanged())) {
      first = false;
      return;
    }
    // Ends this layout without rendering it, as ImGui needs before the next NewFrame.
    ImGui::EndFrame();
    // Moved panels alone need only another pass, not a new atlas.
    if (ui.lacksGlyphs()) {
      atlas.build(atlas.scale());
      uploadFonts();
    }
  }
}

}  // namespace vexto::app
