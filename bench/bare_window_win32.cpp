// The reference for the start-up benchmark on Windows: a bare Dear ImGui window on the installer's backend
// (Win32 + Direct3D 11, WARP where no hardware device can be made) with ImGui's default font, drawing one
// text. Logs its frames like the installer does.
#include <d3d11.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "bare_window_phases.h"

// Opens a Win32 window, gives it a Direct3D 11 device and swap chain, and draws ImGui frames into
// it until the window is destroyed. A Mark taken before each start-up step and a phase call after
// it time that step; inside the loop the phases are logged for the first frame only, while the
// frame log gets a line per frame. Messages reach windowProc through DispatchMessageW, and
// WM_DESTROY comes back to the loop as WM_QUIT. The window has to exist before the swap chain, and
// the device before the ImGui backends.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam,
                                                             LPARAM lParam);

namespace {

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // ImGui sees a message before the default handling does, so its input state stays current; a
  // non-zero answer ends the handling here.
  if (ImGui_ImplWin32_WndProcHandler(hwnd, msg, wParam, lParam)) return 1;
  // Destroying a window does not stop a message loop by itself. PostQuitMessage queues the WM_QUIT
  // that clears running in main.
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int main() {
  using bare::g_phases, bare::g_start, bare::Mark, bare::phase;
  // The header already gave g_start a time during static initialisation. Setting it again makes
  // the phases and the frame log count from the same instant.
  g_start = std::chrono::steady_clock::now();
  const auto start = g_start;
  wchar_t logPath[1024];
  std::FILE* log = nullptr;
  if (GetEnvironmentVariableW(L"VEXTO_INSTALLER_FRAME_LOG", logPath, 1024) > 0) log = _wfopen(logPath, L"ab");
  if (GetEnvironmentVariableW(L"VEXTO_INSTALLER_PHASE_LOG", logPath, 1024) > 0)
    g_phases = _wfopen(logPath, L"ab");
  // The explicit zeros replace the two default readings, so phase subtracts nothing and prints the
  // thread's whole processor time up to here.
  phase("to-main", Mark{0, 0});  // the processor time of loading, as the installer logs it
  Mark begin;

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"BareWindow";
  RegisterClassExW(&windowClass);
  // The 680 by 560 include the title bar and borders, so the client area that ImGui fills is
  // smaller. Without WS_VISIBLE the window stays hidden until ShowWindow.
  HWND hwnd = CreateWindowExW(0, windowClass.lpszClassName, L"bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 680, 560, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 1;
  phase("window", begin);
  begin = Mark();

  // Width and height in BufferDesc stay 0, which makes DXGI take them from the window's client
  // area.
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferCount = 2;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.OutputWindow = hwnd;
  desc.SampleDesc.Count = 1;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swapChain = nullptr;
  HRESULT result = E_FAIL;
  // WARP, the software rasteriser, is tried only after the hardware device fails. The result of
  // the last attempt is kept, so the check after the loop fails only if both did.
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    D3D_FEATURE_LEVEL level{};
    result = D3D11CreateDeviceAndSwapChain(nullptr, type, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &desc,
                                           &swapChain, &device, &level, &context);
    if (SUCCEEDED(result)) break;
  }
  if (FAILED(result)) return 1;
  ID3D11Texture2D* back = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  swapChain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&back));
  device->CreateRenderTargetView(back, nullptr, &target);
  // The render target view holds its own reference to the buffer, so the local one can go at once.
  back->Release();
  phase("context", begin);
  begin = Mark();
  ShowWindow(hwnd, SW_SHOWDEFAULT);
  UpdateWindow(hwnd);
  phase("show", begin);
  begin = Mark();

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplWin32_Init(hwnd);
  ImGui_ImplDX11_Init(device, context);
  phase("imgui-init", begin);
  long frames = 0;
  bool running = true;
  while (running) {
    begin = Mark();
    MSG msg;
    // The first frame is drawn without waiting, so its time does not depend on input; later frames
    // sleep until a message arrives.
    if (frames > 0) WaitMessage();
    // Empties the queue before drawing, so a burst of messages costs one frame.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) running = false;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!running) break;
    if (frames == 0) phase("frame-messages", begin);
    ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    // Placed and sized as the installer places its window: a new window that sizes itself is hidden in its
    // first frame, which would then draw nothing.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Hello");
    ImGui::End();
    Mark step;
    ImGui::Render();
    const float clear[4] = {0.06f, 0.06f, 0.06f, 1.0f};
    // ImGui's renderer draws into whatever target is bound and does not clear it, so both are done
    // here first.
    context->OMSetRenderTargets(1, &target, nullptr);
    context->ClearRenderTargetView(target, clear);
    ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
    if (frames == 0) phase("frame-render", step);
    step = Mark();
    // The sync interval of 1 ties presenting to the vertical blank, so frame-present can include
    // waiting for the display.
    swapChain->Present(1, 0);
    if (frames == 0) phase("frame-present", step);
    if (frames == 0) phase("first-frame", begin);
    ++frames;
    if (log) {
      std::fprintf(
          log, "frame %ld %.1f\n", frames,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::fflush(log);
    }
  }
  // The backends use both the ImGui context and the device, so they are shut down before either is
  // released.
  ImGui_ImplDX11_Shutdown();
  ImGui_ImplWin32_Shutdown();
  ImGui::DestroyContext();
  target->Release();
  swapChain->Release();
  context->Release();
  device->Release();
  return 0;
}
