// The window on Linux: GLFW with an OpenGL 3 context, drawn only when something happened.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cmath>

#include "main/window.h"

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
void onKey(GLFWwindow* w, int, int, int, int) {
  onInput(w);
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

}  // namespace

Status runWindow(const WindowOptions& options, const CreateAppFn& createApp) {
  glfwSetErrorCallback(onError);
  if (!glfwInit()) return glfwFailure("cannot initialise GLFW");
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window =
      glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!window) {
    Error error = glfwFailure("cannot create the window");
    glfwTerminate();
    return error;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  float scale = contentScale(window);
  applyMinimumSize(window, options, scale);

  // Ours first: the ImGui backend chains the callbacks it finds installed.
  glfwSetMouseButtonCallback(window, onMouseButton);
  glfwSetScrollCallback(window, onScroll);
  glfwSetKeyCallback(window, onKey);
  glfwSetCharCallback(window, onChar);
  glfwSetCursorPosCallback(window, onCursorPos);
  glfwSetCursorEnterCallback(window, onCursorEnter);
  glfwSetWindowFocusCallback(window, onFocus);
  glfwSetWindowSizeCallback(window, onSize);
  glfwSetWindowRefreshCallback(window, onRefresh);
  glfwSetWindowContentScaleCallback(window, onContentScale);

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

  FrameLog frameLog;
  ImGuiUi ui;
  ui.setFonts(defaultFontSet());
  {
    InstallerApp app = createApp(ui);
    ui.buildFonts(scale);

    int framesToDraw = 3;  // settle the first layout
    std::chrono::steady_clock::time_point redrawAt{};
    bool redrawPending = false;
    while (!glfwWindowShouldClose(window)) {
      if (framesToDraw == 0) {
        g_woken = false;
        if (redrawPending) {
          const auto wait =
              std::chrono::duration<double>(redrawAt - std::chrono::steady_clock::now()).count();
          if (wait > 0) glfwWaitEventsTimeout(wait);
        } else {
          glfwWaitEvents();
        }
        if (g_woken) {
          framesToDraw = 3;  // the event's frame and two more to settle hover and release states
        } else if (redrawPending && std::chrono::steady_clock::now() >= redrawAt) {
          framesToDraw = 1;
        } else {
          continue;
        }
      } else {
        glfwPollEvents();
        if (g_woken) framesToDraw = 3;
        g_woken = false;
      }
      if (g_rescale) {
        g_rescale = false;
        scale = contentScale(window);
        applyMinimumSize(window, options, scale);
        ui.buildFonts(scale);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
      }

      // A frame whose texts need glyphs the atlas lacks, or whose panels moved, is laid out again
      // before anything is shown.
      for (int attempt = 0;; ++attempt) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ui.beginFrame();
        frameUpdate(ui, app);
        ui.endFrame();
        if (attempt < 3 && (ui.lacksGlyphs() || ui.layoutChanged())) {
          ImGui::EndFrame();
          if (ui.lacksGlyphs()) {
            ui.buildFonts(scale);
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
          }
          continue;
        }
        break;
      }
      ImGui::Render();
      int width = 0, height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      glViewport(0, 0, width, height);
      glClearColor(0.06f, 0.06f, 0.06f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
      frameLog.frameDrawn(app);
      --framesToDraw;

      if (ui.closeRequested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
      redrawPending = ui.redrawAfter().has_value();
      if (redrawPending) redrawAt = std::chrono::steady_clock::now() + *ui.redrawAfter();
    }
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return {};
}

}  // namespace vexto::app
