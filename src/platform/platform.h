#pragma once
// The operating-system seam: exactly the questions the OS answers. Windows answers them through the Win32
// API; Linux answers the same questions about a Wine prefix, so the program finds SketchUp run under Wine.
// Logic that is the same everywhere lives above this seam and is tested against a fake Platform.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vexto::platform {

namespace fs = std::filesystem;

// ---- Paths and error texts: plain functions, no fake needed. ----

// A path as UTF-8 text; whatever is not valid Unicode becomes U+FFFD.
std::string pathToText(const fs::path& path);
// UTF-8 text as a path (UTF-16 on Windows, the bytes themselves on POSIX).
fs::path pathFromText(std::string_view utf8);
// base + separator + relative, the separator being "\" on Windows and "/" elsewhere; none is added when
// base already ends in a separator. relative is appended as text, its own separators kept.
fs::path joinPath(const fs::path& base, std::string_view relative);

// "{system message} (os error {code})": FormatMessageW on Windows (trailing white space removed),
// strerror on POSIX.
std::string osErrorText(int code);
// The same text for an error_code that std::filesystem or a stream reported.
std::string errorText(const std::error_code& error);
// errno on POSIX, GetLastError() on Windows.
int lastOsError();

// Creates dir and its missing parents; an existing directory is fine. On POSIX the directory itself is
// made private to the user (0700).
std::error_code createPrivateDirectories(const fs::path& dir);

// ---- Questions a test may answer differently: the seam proper. ----

enum class RegistryHive { LocalMachine, CurrentUser };
// Native is KEY_READ (the program's own 64-bit view); Wow64_32 adds KEY_WOW64_32KEY.
enum class RegistryView { Native, Wow64_32 };

struct FontFile {
  fs::path path;
  int faceIndex = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The RoamingAppData known folder; absent when the system cannot say.
  virtual std::optional<fs::path> roamingAppData() = 0;
  // Absent when unset or when the value is not valid Unicode.
  virtual std::optional<std::string> environmentVariable(std::string_view name) = 0;
  // REG_SZ, REG_EXPAND_SZ (unexpanded) and REG_MULTI_SZ (NULs as line feeds) as text, trailing NULs
  // removed; anything else, or any failure, is absent. An empty valueName is the key's default value.
  virtual std::optional<std::string> readRegistryString(RegistryHive hive, RegistryView view,
                                                        std::string_view keyPath,
                                                        std::string_view valueName) = 0;
  // A Windows path text (as registry values and ProgramFiles hold it) as a path of this system: itself on
  // Windows, the file it maps to through the Wine prefix's drives on Linux.
  virtual fs::path windowsPath(std::string_view text) = 0;
  // True when the path names an existing file or directory, links followed.
  virtual bool pathExists(const fs::path& path) = 0;
  // The system's task listing filtered by image name: tasklist's standard output on Windows; on Linux one
  // line per process whose name is exactly imageName. Absent when the listing cannot be had.
  virtual std::optional<std::string> processListing(std::string_view imageName) = 0;

  // The user's temporary directory (GetTempPathW on Windows; the user's cache directory on Linux, which
  // unlike /tmp no other user can write to).
  virtual fs::path temporaryDirectory() = 0;

  // Folder picker with the given title; absent when cancelled or when no picker is available.
  virtual std::optional<fs::path> pickFolder(std::string_view title) = 0;
  // Opens a folder in the file manager / a URL in the browser, detached; failures are ignored.
  virtual void openFolder(const fs::path& folder) = 0;
  virtual void openUrl(std::string_view url) = 0;
  // Font files to try, in order, for Chinese text.
  virtual std::vector<FontFile> cjkFontCandidates() = 0;

  // Runs work on a new detached thread; false when the system refuses to make one. The same everywhere
  // (std::thread), so not pure: a fake overrides it only to refuse.
  virtual bool startThread(std::function<void()> work);
};

// The real implementation for the system the program was built for.
Platform& systemPlatform();

}  // namespace vexto::platform
