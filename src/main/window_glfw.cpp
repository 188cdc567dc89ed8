// The window on Linux: GLFW with an OpenGL 3 context, drawn only when something happened.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb/stb_image.h>

#include <chrono>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "main/frame_scheduler.h"
#include "main/incbin.h"
#include "main/key_queue.h"
#include "main/phase_log.h"
#include "main/window.h"

// The program's icon, rendered from its SVG at build time, in the sizes desktops pick from.
VEXTO_INCBIN(vexto_icon_16, VEXTO_STR(VEXTO_ICON_DIR) "/vexto-16.png")
VEXTO_INCBIN(vexto_icon_32, VEXTO_STR(VEXTO_ICON_DIR) "/vexto-32.png")
VEXTO_INCBIN(vexto_icon_48, VEXTO_STR(VEXTO_ICON_DIR) "/vexto-48.png")
VEXTO_INCBIN(vexto_icon_64, VEXTO_STR(VEXTO_ICON_DIR) "/vexto-64.png")
VEXTO_INCBIN(vexto_icon_128, VEXTO_STR(VEXTO_ICON_DIR) "/vexto-128.png")

// From GLFW's native access (glfw3native.h would pull in the headers of X extensions GLFW itself uses): the
// X window id, which dialogs of other programs attach to.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace vexto::app {

namespace {

std::string g_glfwError;
bool g_woken = false;

void onError(int, const char* description) {
  g_glfwError = description ? description : "unknown GLFW error";
}
void onInput(GLFWwindow*) {
  g_woken = true;
}
void onMouseButton(GLFWwindow* w, int, int, int) {
  onInput(w);
}
void onScroll(GLFWwindow* w, double, double) {
  onInput(w);
}
// Replaces the ImGui backend's key callback, which would set the key states at once and lose a press
// released before the next frame.
KeyQueue g_keys;
void onKeyQueued(GLFWwindow* w, int key, int, int action, int) {
  if (action == GLFW_PRESS || action == GLFW_RELEASE) g_keys.push(key, action == GLFW_PRESS);
  onInput(w);
}

void applyKeys() {
  ImGuiIO& io = ImGui::GetIO();
  g_keys.applyTo(io.KeysDown);
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}
void onChar(GLFWwindow* w, unsigned int) {
  onInput(w);
}
void onCursorPos(GLFWwindow* w, double, double) {
  onInput(w);
}
void onCursorEnter(GLFWwindow* w, int) {
  onInput(w);
}
void onFocus(GLFWwindow* w, int) {
  onInput(w);
}
void onSize(GLFWwindow* w, int, int) {
  onInput(w);
}
void onRefresh(GLFWwindow* w) {
  onInput(w);
}

// The close control asks the app first: in the middle of an installation it asks the user.
bool g_closeAsked = false;
void onClose(GLFWwindow* w) {
  glfwSetWindowShouldClose(w, GLFW_FALSE);
  g_closeAsked = true;
  onInput(w);
}

bool g_rescale = false;
void onContentScale(GLFWwindow* w, float, float) {
  g_rescale = true;
  onInput(w);
}

Error glfwFailure(const char* what) {
  return Error{std::string(what) + (g_glfwError.empty() ? "" : ": " + g_glfwError)};
}

float contentScale(GLFWwindow* window) {
  float x = 1.0f, y = 1.0f;
  glfwGetWindowContentScale(window, &x, &y);
  return x > 0 ? x : 1.0f;
}

void applyMinimumSize(GLFWwindow* window, const WindowOptions& options, float scale) {
  // X11 screen coordinates are pixels, so the logical minimum is scaled here.
  glfwSetWindowSizeLimits(window, static_cast<int>(std::lround(options.minWidth * scale)),
                          static_cast<int>(std::lround(options.minHeight * scale)), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
}

// Without an icon the title bar and the task switcher show a generic one. An image that does not decode is
// left out; the window works without it.
void setWindowIcon(GLFWwindow* window) {
  std::vector<GLFWimage> images;
  for (const std::span<const unsigned char> png :
       {vexto_icon_16_bytes(), vexto_icon_32_bytes(), vexto_icon_48_bytes(), vexto_icon_64_bytes(),
        vexto_icon_128_bytes()}) {
    GLFWimage image{};
    int channels = 0;
    image.pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &image.width,
                                         &image.height, &channels, 4);
    if (image.pixels) images.push_back(image);
  }
  glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());  // GLFW copies the pixels
  for (const GLFWimage& image : images) stbi_image_free(image.pixels);
}

}  // namespace

Status runWindow(const WindowOptions& options, const CreateAppFn& createApp) {
  glfwSetErrorCallback(onError);
  phases::Mark phase;
  if (!glfwInit()) return glfwFailure("cannot initialise GLFW");
  phase.end("glfw-init");
  if (options.whileTheWindowIsMade) options.whileTheWindowIsMade();
  phase = phases::Mark();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  // Shown once its first frame is drawn: never an empty window before it.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window =
      glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!window) {
    Error error = glfwFailure("cannot create the window");
    glfwTerminate();
    return error;
  }
  phase.end("window");
  phase = phases::Mark();
  setWindowIcon(window);
  phase.end("icon");
  phase = phases::Mark();
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  phase.end("context");
  float scale = contentScale(window);
  applyMinimumSize(window, options, scale);

  // Ours first: the ImGui backend chains the callbacks it finds installed.
  glfwSetMouseButtonCallback(window, onMouseButton);
  glfwSetScrollCallback(window, onScroll);
  glfwSetCharCallback(window, onChar);
  glfwSetCursorPosCallback(window, onCursorPos);
  glfwSetCursorEnterCallback(window, onCursorEnter);
  glfwSetWindowFocusCallback(window, onFocus);
  glfwSetWindowSizeCallback(window, onSize);
  glfwSetWindowRefreshCallback(window, onRefresh);
  glfwSetWindowContentScaleCallback(window, onContentScale);
  glfwSetWindowCloseCallback(window, onClose);

  phase = phases::Mark();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  if (!ImGui_ImplGlfw_InitForOpenGL(window, true) || !ImGui_ImplOpenGL3_Init("#version 130")) {
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return Error{"cannot initialise the OpenGL renderer"};
  }
  glfwSetKeyCallback(window, onKeyQueued);
  phase.end("imgui-init");

  FrameLog frameLog(options.frameLog);
  GlyphAtlas atlas;
  atlas.setFonts(defaultFontSet());
  ImGuiUi ui(atlas, makePalette(options.appearance));
  frameLog.palette(ui.palette());
  const Rgba clear = ui.palette().background;
  const auto uploadFonts = [] {
    const phases::Scope phase("atlas-upload");
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  };
  {
    phase = phases::Mark();
    InstallerApp app = createApp(atlas, static_cast<std::uintptr_t>(glfwGetX11Window(window)));
    InstallationEnd installationEnd;
    phase.end("create-app");
    atlas.build(scale);
    FrameScheduler scheduler;
    bool firstFrame = true;
    while (!glfwWindowShouldClose(window)) {
      if (firstFrame) phase = phases::Mark();
      g_woken = false;
      const std::optional<FrameScheduler::Clock::duration> limit =
          scheduler.waitLimit(FrameScheduler::Clock::now());
      if (!limit) {
        frameLog.idle(app);
        glfwWaitEvents();
      } else if (*limit > FrameScheduler::Clock::duration::zero()) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(*limit).count());
      } else {
        glfwPollEvents();
      }
      if (!scheduler.beginFrame(g_woken || !g_keys.empty(), FrameScheduler::Clock::now())) continue;
      applyKeys();
      if (std::exchange(g_closeAsked, false)) ui.askToClose();
      if (g_rescale) {
        g_rescale = false;
        scale = contentScale(window);
        applyMinimumSize(window, options, scale);
        atlas.build(scale);
        uploadFonts();
      }

      layOutFrame(
          ui, atlas, app,
          [] {
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
          },
          uploadFonts);
      phases::Mark drawn;
      ImGui::Render();
      int width = 0, height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      glViewport(0, 0, width, height);
      glClearColor(clear.r, clear.g, clear.b, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (firstFrame) drawn.end("frame-render");
      drawn = phases::Mark();
      glfwSwapBuffers(window);
      if (firstFrame) drawn.end("frame-swap");
      if (firstFrame) phase.end("first-frame");
      frameLog.frameDrawn(app);
      if (firstFrame) {
        // The frame went to a window not yet on screen; the frames the first layout still has due draw it
        // again once mapped, and until then X shows nothing there rather than a black area.
        glfwShowWindow(window);
        frameLog.shown();
      }
      firstFrame = false;
      // A long installation has ended while the user looks at another window: the desktop marks ours.
      if (installationEnd.longOneEnded(app.state().phase, std::chrono::steady_clock::now()) &&
          !glfwGetWindowAttrib(window, GLFW_FOCUSED))
        glfwRequestWindowAttention(window);
      scheduler.frameShown(ui.redrawAfter(), FrameScheduler::Clock::now());
      if (ui.closeRequested()) {
        // Gone from the screen at once; the rest of the ending (the download's removal) follows unseen.
        glfwHideWindow(window);
        glfwSetWindowShouldClose(window, GLFW_TRUE);
      }
    }
    app.finish();
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return {};
}

}  // namespace vexto::app
