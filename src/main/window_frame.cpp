#include <imgui.h>

#include "main/window.h"

namespace vexto::app {

void layOutFrame(ImGuiUi& ui, GlyphAtlas& atlas, InstallerApp& app, const std::function<void()>& newFrame,
                 const std::function<void()>& uploadFonts) {
  for (int attempt = 0;; ++attempt) {
    newFrame();
    ui.beforeNewFrame();
    ImGui::NewFrame();
    ui.beginFrame();
    frameUpdate(ui, app);
    ui.endFrame();
    if (attempt == 3 || !(ui.lacksGlyphs() || ui.layoutChanged())) return;
    ImGui::EndFrame();
    if (ui.lacksGlyphs()) {
      atlas.build(atlas.scale());
      uploadFonts();
    }
  }
}

}  // namespace vexto::app
