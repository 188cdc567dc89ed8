#pragma once
// The native window and its event loop: GLFW + OpenGL 3 on Linux, Win32 + Direct3D 11 on Windows.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "main/app.h"
#include "main/imgui_ui.h"
#include "main/tones.h"
#include "main/widget_list.h"
#include "platform/result.h"

namespace vexto::app {

struct WindowOptions {
  std::string title;
  int width = 0;  // inner size, logical points
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  std::filesystem::path frameLog;  // see FrameLog; empty: none
  Appearance appearance;           // the palette follows it, and on Windows the title bar
  // Called once the display is open (on Windows, once the window is made) and before the renderer is made,
  // whose making is the longest wait of the start: work started here runs beside it.
  std::function<void()> whileTheWindowIsMade;
};

// Called once the window and the renderer exist, before the first frame; the atlas holds the default fonts,
// nativeWindow is the window's HWND on Windows and its X window id on Linux (for dialogs it owns).
using CreateAppFn = std::function<InstallerApp(GlyphAtlas& atlas, std::uintptr_t nativeWindow)>;

// Runs until the window is closed; an error when the window or the renderer cannot be made.
Status runWindow(const WindowOptions& options, const CreateAppFn& createApp);

// Lays out one frame of the app between the backend's newFrame and ImGui::Render. A frame whose texts need
// glyphs the atlas lacks, or whose panels moved, is laid out again (at most three times) before anything is
// shown; uploadFonts hands a rebuilt atlas to the renderer. With a listing layer (over ui), the frame is laid
// out through it, and it keeps the frame's widget list.
void layOutFrame(ImGuiUi& ui, GlyphAtlas& atlas, InstallerApp& app, const std::function<void()>& newFrame,
                 const std::function<void()>& uploadFonts, ListingUi* listing = nullptr);
// For a listing layer over ImGuiUi: the item ImGui drew last.
ToolkitItem lastImGuiItem();

// Diagnostics for tests and benchmarks: when VEXTO_INSTALLER_FRAME_LOG names a file (the program hands its
// path in), one line per drawn frame ("frame N MS PHASE", milliseconds since start; " asking" follows while
// the window asks whether to quit an installation) is appended to it, and "idle N MS PHASE" when the window
// goes to wait for events with nothing left to draw. Unset, nothing is written.
class FrameLog {
 public:
  explicit FrameLog(const std::filesystem::path& path);
  ~FrameLog();
  // "palette light|dark BACKGROUND FOOTER PRIMARY PRIMARY-HOVERED FOCUS DIVIDER" (#rrggbb), before the
  // first frame: what a test looks for in screenshots.
  void palette(const Palette& palette);
  // "shown N MS": the window was made visible, after frame N.
  void shown();
  void frameDrawn(const InstallerApp& app);
  void idle(const InstallerApp& app);

 private:
  void write(const char* what, const InstallerApp& app);

  std::FILE* file_ = nullptr;
  long frames_ = 0;
  bool idleWritten_ = false;
};

}  // namespace vexto::app
