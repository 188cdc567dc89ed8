// Windows side of the seam: text, errors, environment, temporary directory. Paths reach the API as UTF-16.
#include <windows.h>

#include <string>

#include "platform/system_platform.h"
#include "platform/text.h"

namespace vexto::platform {

namespace {
std::u16string_view asU16(const std::wstring& s) { return {reinterpret_cast<const char16_t*>(s.data()), s.size()}; }
std::wstring asWide(const std::u16string& s) { return {s.begin(), s.end()}; }
}  // namespace

std::string pathToText(const fs::path& path) { return text::utf16ToUtf8(asU16(path.native())); }

fs::path pathFromText(std::string_view utf8) { return fs::path(asWide(text::utf8ToUtf16(utf8))); }

fs::path joinPath(const fs::path& base, std::string_view relative) {
  std::wstring joined = base.native();
  if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
  joined += asWide(text::utf8ToUtf16(relative));
  return fs::path(std::move(joined));
}

std::string osErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = "Unknown error";
  if (length != 0 && buffer != nullptr) {
    std::wstring wide(buffer, length);
    message = std::string(text::trimWhiteSpace(text::utf16ToUtf8(asU16(wide))));
  }
  if (buffer != nullptr) LocalFree(buffer);
  return message + " (os error " + std::to_string(code) + ")";
}

std::string errorText(const std::error_code& error) {
  if (error.category() == std::system_category()) return osErrorText(error.value());
  // The C runtime reports errno values; their text is the runtime's own.
  return std::generic_category().message(error.value()) + " (os error " + std::to_string(error.value()) + ")";
}

int lastOsError() { return static_cast<int>(GetLastError()); }

std::error_code createPrivateDirectories(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  return error;
}

Platform& systemPlatform() {
  static SystemPlatform* platform = new SystemPlatform;  // never destroyed: detached workers may use it
  return *platform;
}

std::optional<std::string> SystemPlatform::environmentVariable(std::string_view name) {
  const std::wstring wideName = asWide(text::utf8ToUtf16(name));
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(size);
  // Not valid Unicode: an unpaired surrogate.
  const std::string utf8 = text::utf16ToUtf8(asU16(value));
  if (text::utf8ToUtf16(utf8) != std::u16string(asU16(value))) return std::nullopt;
  return utf8;
}

bool SystemPlatform::pathExists(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link or junction counts only when what it points to exists: opening follows it.
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

fs::path SystemPlatform::temporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return fs::temp_directory_path();
  return fs::path(std::wstring(buffer, length));
}

}  // namespace vexto::platform
