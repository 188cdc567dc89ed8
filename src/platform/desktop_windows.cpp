// Windows desktop integration: the folder picker (IFileOpenDialog), Explorer and the default browser started
// detached, the Chinese font files.
#include <shobjidl.h>
#include <windows.h>

#include "platform/system_platform.h"
#include "platform/text.h"
#include "platform/windows_command_line.h"

namespace vexto::platform {

namespace {

// program inside a system folder (GetWindowsDirectoryW / GetSystemDirectoryW), never one found on PATH.
std::wstring inFolder(UINT (*folder)(LPWSTR, UINT), const wchar_t* program) {
  wchar_t buffer[MAX_PATH];
  const UINT n = folder(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::wstring path(buffer, n);
  if (path.back() != L'\\') path += L'\\';
  return path + program;
}

// Starts program with arguments and lets it go: no wait, handles released at once. Failures are ignored.
void startDetached(const std::wstring& program, const std::vector<std::wstring>& arguments, DWORD flags) {
  if (program.empty()) return;
  std::wstring commandLine = windowsCommandLine(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

std::optional<fs::path> SystemPlatform::pickFolder(std::string_view title) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::optional<fs::path> chosen;
  IFileOpenDialog* dialog = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                 reinterpret_cast<void**>(&dialog)))) {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(text::toWide(title).c_str());
    IShellItem* item = nullptr;
    // Owned by the window, the dialog stays in front of it and the window takes no input meanwhile.
    if (SUCCEEDED(dialog->Show(reinterpret_cast<HWND>(dialogOwner_))) &&
        SUCCEEDED(dialog->GetResult(&item))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
        chosen = fs::path(path);
        CoTaskMemFree(path);
      }
    }
    release(item);
    release(dialog);
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return chosen;
}

void SystemPlatform::openFolder(const fs::path& folder) {
  startDetached(inFolder(GetWindowsDirectoryW, L"explorer.exe"), {folder.native()}, 0);
}

void SystemPlatform::openUrl(std::string_view url) {
  // "start" is a command of cmd itself; the empty argument is the window title it expects first.
  startDetached(inFolder(GetSystemDirectoryW, L"cmd.exe"), {L"/C", L"start", L"", text::toWide(url)},
                CREATE_NO_WINDOW);
}

std::vector<FontFile> SystemPlatform::cjkFontCandidates() {
  // Face 1 of msyh.ttc is Microsoft YaHei UI, the face Windows draws its own Chinese UI text with.
  return {{fs::path(L"C:\\Windows\\Fonts\\msyh.ttc"), 1},
          {fs::path(L"C:\\Windows\\Fonts\\msyh.ttf"), 0},
          {fs::path(L"C:\\Windows\\Fonts\\simhei.ttf"), 0},
          {fs::path(L"C:\\Windows\\Fonts\\simsun.ttc"), 0},
          {fs::path(L"C:\\Windows\\Fonts\\Deng.ttf"), 0}};
}

std::vector<FontFile> SystemPlatform::uiFontCandidates() {
  return {{fs::path(L"C:\\Windows\\Fonts\\SegUIVar.ttf"), 0},
          {fs::path(L"C:\\Windows\\Fonts\\segoeui.ttf"), 0}};
}

namespace {

std::optional<DWORD> userDword(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

}  // namespace

SystemLook SystemPlatform::systemLook() {
  SystemLook look;
  if (const auto light = userDword(L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                   L"AppsUseLightTheme"))
    look.dark = *light == 0;
  // The accent the user picked (Settings, Personalisation, Colours), stored as 0xAABBGGRR.
  if (const auto accent = userDword(L"Software\\Microsoft\\Windows\\DWM", L"AccentColor"))
    look.accent = ((*accent & 0xFF) << 16) | (*accent & 0xFF00) | ((*accent >> 16) & 0xFF);
  return look;
}

}  // namespace vexto::platform
