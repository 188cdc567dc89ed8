// The window on Windows: Win32 with Direct3D 11 (WARP where no hardware device can be made), drawn only when
// something happened.
#include <d3d11.h>
#include <dwmapi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>
#include <windows.h>
// After windows.h.
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "main/accessibility_windows.h"
#include "main/frame_scheduler.h"
#include "main/phase_log.h"
#include "main/window.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "resource_ids.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam,
                                                             LPARAM lParam);

namespace vexto::app {

namespace {

struct WindowState {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swapChain = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  POINT minTrack{};
  AccessibilityServer* accessibility = nullptr;
  bool woken = false;
  bool rescale = false;
  bool closeAsked = false;
  bool presented = false;  // Direct3D has drawn the window; the background brush would only flicker over it
};
WindowState g;

void createTarget() {
  ID3D11Texture2D* back = nullptr;
  if (SUCCEEDED(g.swapChain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&back)))) {
    g.device->CreateRenderTargetView(back, nullptr, &g.target);
    back->Release();
  }
}

void releaseTarget() {
  if (g.target) g.target->Release();
  g.target = nullptr;
}

void releaseDevice() {
  releaseTarget();
  if (g.swapChain) g.swapChain->Release();
  if (g.context) g.context->Release();
  if (g.device) g.device->Release();
  g.swapChain = nullptr;
  g.context = nullptr;
  g.device = nullptr;
}

HRESULT createDevice(HWND hwnd) {
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferCount = 2;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.OutputWindow = hwnd;
  desc.SampleDesc.Count = 1;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  HRESULT result = E_FAIL;
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    D3D_FEATURE_LEVEL level{};
    result = D3D11CreateDeviceAndSwapChain(nullptr, type, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &desc,
                                           &g.swapChain, &g.device, &level, &g.context);
    if (SUCCEEDED(result)) break;
  }
  if (SUCCEEDED(result)) createTarget();
  return result;
}

// The atlas's texture, made anew each time the atlas grows. The backend's own way, making all its objects
// again, compiles its shaders again each time, and under Wine the first frame waited for every compilation.
class FontTexture {
 public:
  FontTexture() = default;
  FontTexture(const FontTexture&) = delete;
  FontTexture& operator=(const FontTexture&) = delete;
  ~FontTexture() { release(); }

  // Keeps the texture in use when a new one cannot be made.
  void upload(ID3D11Device* device) {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA data{pixels, desc.Width * 4, 0};
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, &data, &texture))) return;
    ID3D11ShaderResourceView* view = nullptr;
    const HRESULT made = device->CreateShaderResourceView(texture, nullptr, &view);
    texture->Release();
    if (FAILED(made)) return;
    release();
    view_ = view;
    io.Fonts->SetTexID(static_cast<ImTextureID>(view_));
  }

  void release() {
    if (view_) view_->Release();
    view_ = nullptr;
  }

 private:
  ID3D11ShaderResourceView* view_ = nullptr;
};

// Outer window size for an inner size in logical points at the given scale.
POINT outerSize(int width, int height, float scale) {
  RECT rect{0, 0, static_cast<LONG>(std::lround(width * scale)),
            static_cast<LONG>(std::lround(height * scale))};
  AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

bool wakesUp(UINT msg) {
  return (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
         msg == WM_MOUSELEAVE || msg == WM_SETFOCUS || msg == WM_KILLFOCUS || msg == WM_ACTIVATE ||
         msg == WM_SIZE || msg == WM_PAINT || msg == WM_DPICHANGED || msg == WM_SHOWWINDOW;
}

bool isPress(UINT msg) {
  return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == WM_XBUTTONDOWN ||
         msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK || msg == WM_MBUTTONDBLCLK || msg == WM_KEYDOWN ||
         msg == WM_SYSKEYDOWN;
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (wakesUp(msg)) g.woken = true;
  if (g.accessibility) {
    LRESULT object = 0;
    if (msg == WM_GETOBJECT && g.accessibility->answer(wParam, lParam, object)) return object;
    if (msg == WM_SETFOCUS) g.accessibility->focusGained();
  }
  if (ImGui_ImplWin32_WndProcHandler(hwnd, msg, wParam, lParam)) return 1;
  switch (msg) {
    case WM_SIZE:
      if (g.device && wParam != SIZE_MINIMIZED) {
        releaseTarget();
        g.swapChain->ResizeBuffers(0, LOWORD(lParam), HIWORD(lParam), DXGI_FORMAT_UNKNOWN, 0);
        createTarget();
      }
      return 0;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = g.minTrack;
      return 0;
    case WM_DPICHANGED: {
      g.rescale = true;
      const RECT* suggested = reinterpret_cast<RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      if (g.presented) return 1;
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xfff0) == SC_KEYMENU) return 0;  // no window menu on Alt: it would stall the loop
      break;
    case WM_CLOSE:
      // The app decides in its next frame: in the middle of an installation it asks the user first.
      g.closeAsked = true;
      g.woken = true;
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The progress on the window's taskbar button. Made when there is first something to show, so that the start
// pays nothing for it; where the system has no taskbar list, nothing is shown.
class Taskbar {
 public:
  explicit Taskbar(HWND hwnd) : hwnd_(hwnd) {}
  Taskbar(const Taskbar&) = delete;
  Taskbar& operator=(const Taskbar&) = delete;
  ~Taskbar() {
    if (list_) list_->Release();
    if (com_) CoUninitialize();
  }

  void show(const TaskbarProgress& progress) {
    if (progress == shown_) return;
    shown_ = progress;
    if (!list_ && !tried_) {
      tried_ = true;
      com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                  reinterpret_cast<void**>(&list_))) ||
          FAILED(list_->HrInit())) {
        if (list_) list_->Release();
        list_ = nullptr;
      }
    }
    if (!list_) return;
    using Kind = TaskbarProgress::Kind;
    const TBPFLAG flag = progress.kind == Kind::Normal          ? TBPF_NORMAL
                         : progress.kind == Kind::Indeterminate ? TBPF_INDETERMINATE
                         : progress.kind == Kind::Error         ? TBPF_ERROR
                                                                : TBPF_NOPROGRESS;
    list_->SetProgressState(hwnd_, flag);
    if (progress.kind == Kind::Normal || progress.kind == Kind::Error)
      list_->SetProgressValue(hwnd_, static_cast<ULONGLONG>(std::lround(progress.fraction * 1000)), 1000);
  }

 private:
  HWND hwnd_;
  ITaskbarList3* list_ = nullptr;
  bool tried_ = false;
  bool com_ = false;
  TaskbarProgress shown_;
};

// After the frame: the taskbar button's progress, and a flash of it when a long installation has ended while
// the user looks at another window.
void signalProgress(HWND hwnd, const InstallerApp& app, Taskbar& taskbar, InstallationEnd& end) {
  taskbar.show(taskbarProgress(app.state()));
  if (end.longOneEnded(app.state().phase, std::chrono::steady_clock::now()) &&
      GetForegroundWindow() != hwnd) {
    FLASHWINFO flash{sizeof flash, hwnd, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
  }
}

COLORREF colourRef(Rgba c) {
  const auto byte = [](float v) { return static_cast<BYTE>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return RGB(byte(c.r), byte(c.g), byte(c.b));
}

}  // namespace

Status runWindow(const WindowOptions& options, const CreateAppFn& createApp) {
  phases::Mark phase;
  const Palette palette = makePalette(options.appearance);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  phases::Mark iconPhase;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The program's own icon for the title bar and the taskbar, each at the size the system asks for.
  windowClass.hIcon =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(VEXTO_ICON_ID), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  windowClass.hIconSm =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(VEXTO_ICON_ID), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  iconPhase.end("icon");
  // Until Direct3D presents, the system paints the window in the palette's background, never black.
  HBRUSH background = CreateSolidBrush(colourRef(palette.background));
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = L"VextoInstaller";
  if (!RegisterClassExW(&windowClass)) {
    DeleteObject(background);
    return Error{"cannot register the window class: " +
                 platform::osErrorText(static_cast<int>(GetLastError()))};
  }
  const std::wstring title = text::toWide(options.title);
  HWND hwnd =
      CreateWindowExW(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, options.width, options.height, nullptr, nullptr, instance, nullptr);
  if (!hwnd) {
    const int code = static_cast<int>(GetLastError());
    UnregisterClassW(windowClass.lpszClassName, instance);
    DeleteObject(background);
    return Error{"cannot create the window: " + platform::osErrorText(code)};
  }
  // The title bar follows the palette (Windows 10 20H1 and later; elsewhere the call does nothing).
  const BOOL dark = palette.scheme == Scheme::Dark;
  DwmSetWindowAttribute(hwnd, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &dark, sizeof dark);
  if (options.whileTheWindowIsMade) options.whileTheWindowIsMade();
  float scale = ImGui_ImplWin32_GetDpiScaleForHwnd(hwnd);
  if (!(scale > 0)) scale = 1.0f;
  auto applySizes = [&](bool resize) {
    const POINT minimum = outerSize(options.minWidth, options.minHeight, scale);
    g.minTrack = minimum;
    if (resize) {
      const POINT size = outerSize(options.width, options.height, scale);
      SetWindowPos(hwnd, nullptr, 0, 0, size.x, size.y, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  };
  applySizes(true);
  phase.end("window");

  phase = phases::Mark();
  if (const HRESULT result = createDevice(hwnd); FAILED(result)) {
    releaseDevice();
    DestroyWindow(hwnd);
    UnregisterClassW(windowClass.lpszClassName, instance);
    DeleteObject(background);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return Error{std::string("cannot create the Direct3D 11 device (HRESULT ") + code + ")"};
  }
  phase.end("context");

  phase = phases::Mark();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  ImGui_ImplWin32_Init(hwnd);
  ImGui_ImplDX11_Init(g.device, g.context);
  phase.end("imgui-init");

  FrameLog frameLog(options.frameLog);
  GlyphAtlas atlas;
  atlas.setFonts(defaultFontSet());
  ImGuiUi ui(atlas, palette);
  frameLog.palette(palette);
  FontTexture fontTexture;
  const auto uploadFonts = [&fontTexture] { fontTexture.upload(g.device); };
  {
    phase = phases::Mark();
    InstallerApp app = createApp(atlas, reinterpret_cast<std::uintptr_t>(hwnd));
    phase.end("create-app");
    // Screen readers read the frames through the listing layer; what they press wakes the loop.
    ListingUi listing(ui, lastImGuiItem);
    AccessibilityServer accessibility(hwnd, listing, [] { g.woken = true; });
    Taskbar taskbar(hwnd);
    InstallationEnd installationEnd;
    g.accessibility = &accessibility;
    atlas.build(scale);
    FrameScheduler scheduler;
    bool running = true;
    bool firstFrame = true;
    while (running) {
      if (firstFrame) phase = phases::Mark();
      const std::optional<FrameScheduler::Clock::duration> limit =
          scheduler.waitLimit(FrameScheduler::Clock::now());
      if (!limit) frameLog.idle(app);
      if (limit != FrameScheduler::Clock::duration::zero()) {
        const DWORD timeout =
            limit ? static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(*limit).count())
                  : INFINITE;
        MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      }
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          running = false;
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        // The backend keeps only the current state of buttons and keys: a press and its release handled
        // before the next frame would never be seen, so the press gets a frame of its own.
        if (isPress(msg.message)) break;
      }
      if (!running) break;
      const bool input = g.woken;
      g.woken = false;
      if (!scheduler.beginFrame(input, FrameScheduler::Clock::now())) continue;
      const bool closing = std::exchange(g.closeAsked, false);
      if (closing) ui.askToClose();
      if (g.rescale) {
        g.rescale = false;
        scale = ImGui_ImplWin32_GetDpiScaleForHwnd(hwnd);
        applySizes(false);
        atlas.build(scale);
        uploadFonts();
      }
      // A minimised window draws nothing, unless it was asked to close (from the taskbar); its taskbar button
      // still follows the work.
      if (IsIconic(hwnd) && !closing) {
        app.receiveMessages();
        signalProgress(hwnd, app, taskbar, installationEnd);
        scheduler.rest();
        if (traits(app.state().phase).workerRuns)
          scheduler.frameShown(std::chrono::milliseconds(100), FrameScheduler::Clock::now());
        continue;
      }

      if (firstFrame) phase.end("frame-messages");
      layOutFrame(
          ui, atlas, app,
          [] {
            ImGui_ImplDX11_NewFrame();
            ImGui_ImplWin32_NewFrame();
          },
          uploadFonts, &listing);
      phases::Mark step;
      ImGui::Render();
      const float clear[4] = {palette.background.r, palette.background.g, palette.background.b, 1.0f};
      g.context->OMSetRenderTargets(1, &g.target, nullptr);
      g.context->ClearRenderTargetView(g.target, clear);
      ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
      if (firstFrame) step.end("frame-render");
      step = phases::Mark();
      g.swapChain->Present(1, 0);
      if (firstFrame) step.end("frame-present");
      if (firstFrame) phase.end("first-frame");
      frameLog.frameDrawn(app);
      g.presented = true;
      if (firstFrame) {
        // Shown once its first frame is drawn; the frames the first layout still has due draw it again.
        phases::Mark show;
        ShowWindow(hwnd, SW_SHOWDEFAULT);
        show.end("show");
        frameLog.shown();
      }
      firstFrame = false;
      accessibility.frameShown(listing.widgets());
      signalProgress(hwnd, app, taskbar, installationEnd);
      scheduler.frameShown(ui.redrawAfter(), FrameScheduler::Clock::now());
      if (ui.closeRequested()) {
        // Gone from the screen at once; the rest of the ending (the download's removal) follows unseen.
        ShowWindow(hwnd, SW_HIDE);
        DestroyWindow(hwnd);
      }
    }
    g.accessibility = nullptr;
    app.finish();
  }
  fontTexture.release();
  ImGui_ImplDX11_Shutdown();
  ImGui_ImplWin32_Shutdown();
  ImGui::DestroyContext();
  releaseDevice();
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  UnregisterClassW(windowClass.lpszClassName, instance);
  DeleteObject(background);
  return {};
}

}  // namespace vexto::app
