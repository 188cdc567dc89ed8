#include <imgui.h>

#include "main/phase_log.h"
#include "main/window.h"

namespace vexto::app {

void layOutFrame(ImGuiUi& ui, GlyphAtlas& atlas, InstallerApp& app, const std::function<void()>& newFrame,
                 const std::function<void()>& uploadFonts) {
  static bool first = true;  // the first frame's parts go to the start-up log
  for (int attempt = 0;; ++attempt) {
    phases::Mark phase;
    newFrame();
    if (first) phase.end("frame-backend");
    phase = phases::Mark();
    ui.beforeNewFrame();
    ImGui::NewFrame();
    ui.beginFrame();
    frameUpdate(ui, app);
    ui.endFrame();
    if (first) phase.end("frame-layout");
    if (attempt == 3 || !(ui.lacksGlyphs() || ui.layoutChanged())) first = false;
    if (attempt == 3 || !(ui.lacksGlyphs() || ui.layoutChanged())) return;
    ImGui::EndFrame();
    if (ui.lacksGlyphs()) {
      atlas.build(atlas.scale());
      uploadFonts();
    }
  }
}

}  // namespace vexto::app
