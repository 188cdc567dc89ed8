// Windows side of the seam: text, errors, environment, temporary directory. Paths reach the API as UTF-16.
#include <windows.h>

#include <string>

#include "platform/system_platform.h"
#include "platform/text.h"

namespace vexto::platform {

// Converts between UTF-8 text and native wide paths, and asks Windows for error texts, environment
// values and the temporary directory. Text is widened just before an API call and turned back to
// UTF-8 just after. The environment and temporary directory queries may call the API twice, first
// to learn the size and then to fill a buffer of that size.
std::string pathToText(const fs::path& path) {
  return text::fromWide(path.native());
}

fs::path pathFromText(std::string_view utf8) {
  return fs::path(text::toWide(utf8));
}

// Joins as plain text, not with the path operator, which would drop base when relative starts at a
// root. C:\a and b/c give C:\a\b/c; an empty base gets no separator.
fs::path joinPath(const fs::path& base, std::string_view relative) {
  std::wstring joined = base.native();
  if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
  joined += text::toWide(relative);
  return fs::path(std::move(joined));
}

fs::path joinWindowsRelative(const fs::path& base, std::string_view relative) {
  return joinPath(base, relative);
}

std::string systemErrorMessage(int code) {
  wchar_t* buffer = nullptr;
  // The API allocates the text and stores its address through this argument, hence the cast and
  // the LocalFree below. Inserts are ignored because no arguments for them are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = "Unknown error";
  if (length != 0 && buffer != nullptr) {
    message = std::string(text::trimWhiteSpace(text::fromWide(std::wstring_view(buffer, length))));
  }
  if (buffer != nullptr) LocalFree(buffer);
  return message;
}

std::string errorMessage(const std::error_code& error) {
  if (error.category() == std::system_category()) return systemErrorMessage(error.value());
  // The C runtime reports errno values; their text is the runtime's own.
  return std::generic_category().message(error.value());
}

Status createPrivateDirectories(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return osError("", error, dir);
  return {};
}

NameUnit nameUnit() {
  return NameUnit::Utf16;
}

std::optional<std::string> SystemPlatform::environmentVariable(std::string_view name) {
  const std::wstring wideName = text::toWide(name);
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  // The size counts the terminating NUL, so a variable set to nothing gives 1 and ends as an empty
  // string, not as nullopt. For abc the two calls return 4, then 3.
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(size);
  // Not valid Unicode: an unpaired surrogate.
  const std::string utf8 = text::fromWide(value);
  if (text::toWide(utf8) != value) return std::nullopt;
  return utf8;
}

fs::path SystemPlatform::temporaryDirectory() {
  // GetTempPathW gives the Windows folder when TMP and TEMP name nothing; sized for a long TMP.
  std::wstring buffer(MAX_PATH + 2, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // A result above the buffer size is the size needed, NUL included; on success it is the length
  // without the NUL.
  if (length > buffer.size()) {
    buffer.resize(length);
    length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (length == 0 || length > buffer.size()) return fs::path(L"C:\\Windows\\Temp");
  buffer.resize(length);
  return fs::path(buffer);
}

}  // namespace vexto::platform
