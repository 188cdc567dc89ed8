// Links under Wine, which shows a Unix symbolic link as what it points to.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files_windows.h"
#include "platform/text.h"
#include "platform/windows_command_line.h"

namespace vexto::platform {

// A link that the system will not open as a link: Wine opens a Unix symbolic link as what it points to, even
// with FILE_FLAG_OPEN_REPARSE_POINT, and renames or deletes that instead (measured with Wine 8: a rename of
// the link moved the folder it pointed to; DeleteFileW of a link to a file deleted the file). It shows as a
// name whose opened file lives somewhere else than in its own folder under its own name. Unix entries that
// Wine cannot handle at all (a dangling link, a FIFO, a socket) count too: they go the same way.
bool underWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Under Wine, a name that no Windows call shows, yet that cannot be made either: a Unix link whose target is
// missing (Wine neither lists nor opens it). Asked by making the name for a moment, deleted as it is closed:
// the only question about it that Wine answers.
bool isDanglingUnixLink(const std::wstring& path) {
  if (!underWine() || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND)
    return false;
  const HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, CREATE_NEW,
                                   FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_FILE_EXISTS;
}

// Under Wine, a FIFO, a socket or a device node, which Wine lists but will not look at.
bool isOddUnixEntry(const std::wstring& path) {
  if (!underWine() || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  // (433, ERROR_NO_SUCH_DEVICE, is what Wine says of a socket; mingw's headers do not name it.)
  const DWORD code = GetLastError();
  return code == ERROR_INVALID_PARAMETER || code == 433;
}

// parentFinal is finalPathOf the folder that holds path: a caller that asks of every entry of a folder
// resolves the folder once.
bool isDisguisedLink(const std::wstring& path, const std::wstring& parentFinal) {
  // Windows itself opens every link as a link with FILE_FLAG_OPEN_REPARSE_POINT.
  if (!underWine()) return false;
  // What Wine will not look at (a FIFO, a socket) or hides (a dangling link).
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return isOddUnixEntry(path) || isDanglingUnixLink(path);
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut == 0 || cut + 1 >= path.size() || parentFinal.empty()) return false;
  const std::wstring item = finalPathOf(path);
  if (item.empty()) return false;
  std::wstring expected = parentFinal;
  if (expected.back() != L'\\') expected += L'\\';
  expected += path.substr(cut + 1);
  return CompareStringOrdinal(item.c_str(), static_cast<int>(item.size()), expected.c_str(),
                              static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

bool isDisguisedLink(const std::wstring& path) {
  if (!underWine()) return false;
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut == 0) return false;
  return isDisguisedLink(path, finalPathOf(path.substr(0, cut + (path[cut - 1] == L':' ? 1 : 0))));
}

// The Unix name of a path; empty when Wine gives none.
std::wstring unixName(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  // (Through void (*)(), the cast that says the real type is known.)
  static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return {};
  char* name = toUnix(path.c_str());
  if (!name) return {};
  // Wine's own code page for Unix names: the argument goes back to the Unix side exactly as it came.
  constexpr UINT UNIX_CODE_PAGE = 65010;
  const int size = MultiByteToWideChar(UNIX_CODE_PAGE, 0, name, -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 0, L'\0');
  if (size > 0) MultiByteToWideChar(UNIX_CODE_PAGE, 0, name, -1, wide.data(), size);
  // A name that does not come back to its own bytes (not UTF-8: "\xFF\xFE" reads as two U+FFFD) would reach
  // the Unix program as another path, perhaps one that exists: none then.
  const int back = WideCharToMultiByte(UNIX_CODE_PAGE, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(back > 0 ? back : 0, '\0');
  if (back > 0)
    WideCharToMultiByte(UNIX_CODE_PAGE, 0, wide.c_str(), -1, bytes.data(), back, nullptr, nullptr);
  const bool same = back > 0 && std::strcmp(bytes.c_str(), name) == 0;
  HeapFree(GetProcessHeap(), 0, name);
  if (!same || size <= 1 || wide[0] != L'/') return {};
  wide.pop_back();  // the terminator
  return wide;
}

namespace {

// What a move or removal of a disguised link reports when the link cannot be reached as a link.
constexpr DWORD DISGUISED_LINK_ERROR = ERROR_NOT_SUPPORTED;

// Under Wine the link itself is moved or removed by the Unix program made for just that, since no Windows
// call reaches it: Wine starts a Unix program as it starts a Windows one, and unlink(2) and rename(2) never
// follow the last component. The program comes from the system's own folder and its arguments are the Unix
// names of paths this program chose. Wine hands back no handle to wait on (measured with Wine 8), so callers
// watch for the effect.

bool startUnixProgram(const char* program, const std::vector<std::wstring>& arguments) {
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  static const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!toDos) return false;
  WCHAR* dosName = toDos(program);
  if (!dosName) return false;
  const std::wstring executable = dosName;
  HeapFree(GetProcessHeap(), 0, dosName);
  std::wstring commandLine = windowsCommandLine(executable, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &process))
    return false;
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  return true;
}

// Asks done() every 10 ms until it holds, for up to 10 s.
bool waitUntil(const std::function<bool()>& done) {
  for (int wait = 0; wait < 1000; ++wait) {
    if (done()) return true;
    Sleep(10);
  }
  return done();
}

bool isMissing(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) && !isDanglingUnixLink(path);
}

}  // namespace

std::error_code removeDisguisedLink(const std::wstring& link) {
  const std::wstring name = unixName(link);
  if (name.empty() || !startUnixProgram("/usr/bin/unlink", {name}) ||
      !waitUntil([&] { return isMissing(link); }))
    return win32Error(DISGUISED_LINK_ERROR);
  return {};
}

// The caller has made sure that nothing is at `to`: mv -T would replace a file there.
std::error_code renameDisguisedLink(const std::wstring& from, const std::wstring& to) {
  const std::wstring source = unixName(from);
  const std::wstring target = unixName(to);
  if (source.empty() || target.empty() || !startUnixProgram("/usr/bin/mv", {L"-T", source, target}) ||
      !waitUntil([&] { return isMissing(from); }))
    return win32Error(DISGUISED_LINK_ERROR);
  return {};
}

// Removes a folder whose contents are gone. Wine does not list a link whose target is missing (a relative
// link moved into the stage is one), so a folder that still holds such links looks empty but cannot go: under
// Wine the links directly in it, and only links, are removed as links and the removal is asked again.
std::error_code removeEmptiedDirectory(const std::wstring& dir) {
  if (RemoveDirectoryW(dir.c_str())) return {};
  const DWORD code = GetLastError();
  if (code != ERROR_DIR_NOT_EMPTY || !underWine()) return win32Error(code);
  const std::wstring name = unixName(dir);
  if (name.empty() ||
      !startUnixProgram("/usr/bin/find",
                        {name, L"-mindepth", L"1", L"-maxdepth", L"1", L"-type", L"l", L"-delete"}) ||
      !waitUntil([&] { return RemoveDirectoryW(dir.c_str()) != 0; }))
    return win32Error(code);
  return {};
}

}  // namespace vexto::platform
