// Windows: the registry, the RoamingAppData known folder and the task list.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/system_platform.h"
#include "platform/text.h"
#include "platform/windows_command_line.h"
#include "platform/wine_registry.h"

namespace vexto::platform {

namespace {

// Closes a handle on every return path.
struct Handle {
  HANDLE handle = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
  }
};

// A value's data whole, however long, and however it grows between the calls.
std::optional<RegistryValue> queryValue(HKEY key, const std::wstring& name) {
  DWORD type = 0;
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::nullopt;
  std::vector<BYTE> data;
  for (;;) {
    data.resize(size);
    DWORD got = size;
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &got);
    if (status == ERROR_MORE_DATA) {
      // Grown since the size query: ask for what it says now, at least twice as much.
      size = std::max<DWORD>(got, size == 0 ? 256 : size * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    return RegistryValue{type, std::string(reinterpret_cast<const char*>(data.data()), got)};
  }
}

LONG openKey(RegistryHive hive, RegistryView view, std::string_view keyPath, HKEY& key) {
  const HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const REGSAM access = KEY_READ | (view == RegistryView::Wow64_32 ? KEY_WOW64_32KEY : 0);
  return RegOpenKeyExW(root, text::toWide(keyPath).c_str(), 0, access, &key);
}

}  // namespace

bool SystemPlatform::registryKeyMayExist(RegistryHive hive, RegistryView view, std::string_view keyPath) {
  HKEY key = nullptr;
  const LONG status = openKey(hive, view, keyPath, key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  // A key closed to this user may still have sub-keys open to it.
  return status != ERROR_FILE_NOT_FOUND;
}

std::optional<std::string> SystemPlatform::readRegistryString(RegistryHive hive, RegistryView view,
                                                              std::string_view keyPath,
                                                              std::string_view valueName) {
  HKEY key = nullptr;
  if (openKey(hive, view, keyPath, key) != ERROR_SUCCESS) return std::nullopt;
  const std::optional<RegistryValue> value = queryValue(key, text::toWide(valueName));
  RegCloseKey(key);
  if (!value) return std::nullopt;
  return registryValueText(value->type, value->data);
}

namespace {

std::optional<fs::path> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &folder);
  std::optional<fs::path> path;
  if (SUCCEEDED(result) && folder != nullptr) path = fs::path(std::wstring(folder));
  CoTaskMemFree(folder);  // also when the call failed: it may still have allocated
  return path;
}

}  // namespace

std::optional<fs::path> SystemPlatform::roamingAppData() {
  return knownFolder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> SystemPlatform::programData() {
  return knownFolder(FOLDERID_ProgramData);
}

std::optional<fs::path> SystemPlatform::logDirectory() {
  const std::optional<fs::path> local = knownFolder(FOLDERID_LocalAppData);
  if (!local) return std::nullopt;
  return joinPath(*local, "Vexto");
}

bool SystemPlatform::isAdministrator() {
  // Elevated, not merely a member of Administrators: under UAC an administrator's usual token cannot write
  // to what belongs to every user.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return known && elevation.TokenIsElevated != 0;
}

fs::path SystemPlatform::windowsPath(std::string_view text) {
  return pathFromText(text);
}

std::optional<std::string> SystemPlatform::processListing(std::string_view imageName) {
  wchar_t systemDir[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(systemDir, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  const std::wstring program = std::wstring(systemDir, length) + L"\\tasklist.exe";
  std::wstring commandLine =
      windowsCommandLine(program, {L"/FI", L"IMAGENAME eq " + text::toWide(imageName), L"/NH"});

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return std::nullopt;
  Handle reader(readEnd);
  Handle writer(writeEnd);
  // Only the child's end is inherited.
  if (!SetHandleInformation(reader.handle, HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
  // Standard input closed, standard error discarded: both the NUL device.
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, 0, nullptr));
  if (nul.handle == nullptr) return std::nullopt;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.handle;
  startup.hStdOutput = writer.handle;
  startup.hStdError = nul.handle;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    return std::nullopt;
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  // Our copies must go, or the pipe never reports its end.
  writer.reset();
  nul.reset();

  // Read while the child runs, so that a full pipe never stalls it.
  std::string output;
  bool failed = false;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(reader.handle, buffer, sizeof buffer, &got, nullptr)) {
      failed = GetLastError() != ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) break;
    output.append(buffer, got);
  }
  WaitForSingleObject(processHandle.handle, INFINITE);
  if (failed) return std::nullopt;
  return output;
}

}  // namespace vexto::platform
