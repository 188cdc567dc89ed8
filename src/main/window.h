#pragma once
// The native window and its event loop: GLFW + OpenGL 3 on Linux, Win32 + Direct3D 11 on Windows.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "main/app.h"
#include "main/imgui_ui.h"
#include "platform/result.h"

namespace vexto::app {

struct WindowOptions {
  std::string title;
  int width = 0;  // inner size, logical points
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  std::filesystem::path frameLog;  // see FrameLog; empty: none
};

// Called once the window and the renderer exist, before the first frame; the atlas holds the default fonts.
using CreateAppFn = std::function<InstallerApp(GlyphAtlas& atlas)>;

// Runs until the window is closed; an error when the window or the renderer cannot be made.
Status runWindow(const WindowOptions& options, const CreateAppFn& createApp);

// Lays out one frame of the app between the backend's newFrame and ImGui::Render. A frame whose texts need
// glyphs the atlas lacks, or whose panels moved, is laid out again (at most three times) before anything is
// shown; uploadFonts hands a rebuilt atlas to the renderer.
void layOutFrame(ImGuiUi& ui, GlyphAtlas& atlas, InstallerApp& app, const std::function<void()>& newFrame,
                 const std::function<void()>& uploadFonts);

// Diagnostics for tests and benchmarks: when VEXTO_INSTALLER_FRAME_LOG names a file (the program hands its
// path in), one line per drawn frame ("frame N MS PHASE", milliseconds since start) is appended to it, and
// "idle N MS PHASE" when the window goes to wait for events with nothing left to draw. Unset, nothing is
// written.
class FrameLog {
 public:
  explicit FrameLog(const std::filesystem::path& path);
  ~FrameLog();
  void frameDrawn(const InstallerApp& app);
  void idle(const InstallerApp& app);

 private:
  void write(const char* what, const InstallerApp& app);

  std::FILE* file_ = nullptr;
  long frames_ = 0;
  bool idleWritten_ = false;
};

}  // namespace vexto::app
