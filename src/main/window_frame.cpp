#include <imgui.h>

#include "main/window.h"

namespace vexto::app {

ToolkitItem lastImGuiItem() {
  const ImGuiContext& g = *GImGui;
  const auto rect = [](const ImRect& r) { return ScreenRect{r.Min.x, r.Min.y, r.Max.x, r.Max.y}; };
  return {g.LastItemData.ID, rect(g.LastItemData.Rect), rect(g.CurrentWindow->ClipRect)};
}

void layOutFrame(ImGuiUi& ui, GlyphAtlas& atlas, InstallerApp& app, const std::function<void()>& newFrame,
                 const std::function<void()>& uploadFonts, ListingUi* listing) {
  for (int attempt = 0;; ++attempt) {
    newFrame();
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
    if (attempt == 3 || !(ui.lacksGlyphs() || ui.layoutChanged())) return;
    ImGui::EndFrame();
    if (ui.lacksGlyphs()) {
      atlas.build(atlas.scale());
      uploadFonts();
    }
  }
}

}  // namespace vexto::app
