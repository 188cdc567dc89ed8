// The reference for the start-up benchmark: a bare Dear ImGui window on the same backend (GLFW + OpenGL 3)
// with ImGui's default font, drawing one text. Logs its frames like the installer does.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bare_window_phases.h"

int main() {
  using bare::g_phases, bare::g_start, bare::Mark, bare::phase;
  g_start = std::chrono::steady_clock::now();
  const auto start = g_start;
  const char* logPath = std::getenv("VEXTO_INSTALLER_FRAME_LOG");
  std::FILE* log = logPath ? std::fopen(logPath, "ab") : nullptr;
  const char* phasePath = std::getenv("VEXTO_INSTALLER_PHASE_LOG");
  g_phases = phasePath && *phasePath ? std::fopen(phasePath, "ab") : nullptr;
  phase("to-main", Mark{0, 0});  // the processor time of loading, as the installer logs it
  Mark begin;
  if (!glfwInit()) return 1;
  phase("glfw-init", begin);
  begin = Mark();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* window = glfwCreateWindow(680, 560, "bare", nullptr, nullptr);
  if (!window) return 1;
  phase("window", begin);
  begin = Mark();
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  phase("context", begin);
  begin = Mark();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  phase("imgui-init", begin);
  long frames = 0;
  while (!glfwWindowShouldClose(window)) {
    begin = Mark();
    glfwWaitEvents();
    Mark part;
    ImGui_ImplOpenGL3_NewFrame();
    if (frames == 0) phase("frame-backend", part);
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    // Placed and sized as the installer places its window: a new window that sizes itself is hidden in its
    // first frame, which would then draw nothing.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Hello");
    ImGui::End();
    part = Mark();
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (frames == 0) phase("frame-render", part);
    part = Mark();
    glfwSwapBuffers(window);
    if (frames == 0) phase("frame-swap", part);
    if (frames == 0) phase("first-frame", begin);
    if (log) {
      std::fprintf(
          log, "frame %ld %.1f\n", ++frames,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::fflush(log);
    }
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwTerminate();
  return 0;
}
