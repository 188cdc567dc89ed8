// Linux: the Windows questions answered from a Wine prefix (its registry files, drive links) and /proc.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/posix_io.h"
#include "platform/system_platform.h"
#include "platform/text.h"
#include "platform/wine_registry.h"

namespace vexto::platform {

namespace {

// Real registry files are a few megabytes; a larger one is not Wine's and is not read into memory.
constexpr std::size_t MAX_REGISTRY_FILE_BYTES = 256u << 20;

// $WINEPREFIX (Wine insists on an absolute path), else ~/.wine.
std::optional<std::string> winePrefix() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && prefix[0] != '\0') {
    if (prefix[0] != '/') return std::nullopt;
    return std::string(prefix);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::string(home) + "/.wine";
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Parsed registry files, kept while the file on disk stays the same: detection asks hundreds of questions of
// each file, and parsing it once per question would dominate the run.
struct CachedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified = {};
  std::shared_ptr<const WineRegistryFile> file;
};

std::shared_ptr<const WineRegistryFile> registryFile(const std::string& path) {
  static std::mutex mutex;
  static CachedFile cache[2];
  static unsigned next = 0;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const std::lock_guard<std::mutex> lock(mutex);
  for (const CachedFile& entry : cache) {
    if (entry.file && entry.path == path && entry.device == info.st_dev && entry.inode == info.st_ino &&
        entry.size == info.st_size && entry.modified.tv_sec == info.st_mtim.tv_sec &&
        entry.modified.tv_nsec == info.st_mtim.tv_nsec)
      return entry.file;
  }
  struct stat opened;
  std::optional<std::string> text = readRegularFile(path, MAX_REGISTRY_FILE_BYTES, &opened);
  if (!text) return nullptr;
  auto file = std::make_shared<const WineRegistryFile>(std::move(*text));
  CachedFile& slot = cache[next++ % 2];
  slot = {path, opened.st_dev, opened.st_ino, opened.st_size, opened.st_mtim, file};
  return file;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The key in the file: the 32-bit view of HKLM\SOFTWARE\X lives under SOFTWARE\Wow6432Node\X, except in a
// 32-bit prefix, which has no second view.
std::string viewKey(RegistryHive hive, RegistryView view, std::string_view keyPath,
                    const WineRegistryFile& file) {
  if (hive != RegistryHive::LocalMachine || view != RegistryView::Wow64_32 || file.arch() == "win32")
    return std::string(keyPath);
  if (!text::startsWithNoCase(keyPath, "software") || (keyPath.size() > 8 && keyPath[8] != '\\'))
    return std::string(keyPath);
  const std::string_view rest = keyPath.substr(8);
  if (text::startsWithNoCase(rest, "\\wow6432node") && (rest.size() == 12 || rest[12] == '\\'))
    return std::string(keyPath);
  return std::string(keyPath.substr(0, 8)) + "\\Wow6432Node" + std::string(rest);
}

// "C:\a\..\b" style components, resolved as Windows does before it looks at the disk: empty and "." parts
// dropped, ".." removes the part before it but never climbs above the root.
std::string unixTail(std::string_view windowsText) {
  std::string out;
  for (const std::string_view part : names::resolvedComponents(windowsText)) {
    out += '/';
    out += part;
  }
  return out;
}

std::string driveRoot(const std::string& prefix, char letter) {
  const std::string link = prefix + "/dosdevices/" + std::string(1, letter) + ":";
  struct stat info;
  if (letter == 'c' && ::stat(link.c_str(), &info) != 0) return prefix + "/drive_c";
  return link;
}

}  // namespace

std::optional<std::string> SystemPlatform::readRegistryString(RegistryHive hive, RegistryView view,
                                                              std::string_view keyPath,
                                                              std::string_view valueName) {
  const std::optional<std::string> prefix = winePrefix();
  if (!prefix) return std::nullopt;
  const auto file =
      registryFile(*prefix + (hive == RegistryHive::LocalMachine ? "/system.reg" : "/user.reg"));
  if (!file) return std::nullopt;
  const std::optional<RegistryValue> value = file->value(viewKey(hive, view, keyPath, *file), valueName);
  if (!value) return std::nullopt;
  return registryValueText(value->type, value->data);
}

bool SystemPlatform::registryKeyMayExist(RegistryHive, RegistryView, std::string_view) {
  return true;  // the registry files are parsed once and kept while unchanged: a read costs what this would
}

fs::path SystemPlatform::windowsPath(std::string_view text) {
  const std::optional<std::string> prefix = winePrefix();
  if (!prefix) return pathFromText(text);
  std::string_view rest = text;
  // Win32 namespace prefixes: \\?\C:\x is C:\x, \\?\UNC\server\share is \\server\share.
  if (text::startsWithNoCase(rest, "\\\\?\\unc\\"))
    return pathFromText(*prefix + "/dosdevices/unc" + unixTail(rest.substr(8)));
  if (text::startsWithNoCase(rest, "\\\\?\\") || text::startsWithNoCase(rest, "\\\\.\\"))
    rest.remove_prefix(4);
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    const char letter = static_cast<char>(rest[0] | 0x20);
    return pathFromText(driveRoot(*prefix, letter) + unixTail(rest.substr(2)));
  }
  if (startsWith(rest, "\\\\") || startsWith(rest, "//"))
    return pathFromText(*prefix + "/dosdevices/unc" + unixTail(rest));
  // Rooted without a drive: the system drive. Relative: as Windows would, relative to the working directory.
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
    return pathFromText(driveRoot(*prefix, 'c') + unixTail(rest));
  std::string relative(rest);
  for (char& c : relative)
    if (c == '\\') c = '/';
  return pathFromText(relative);
}

std::optional<fs::path> SystemPlatform::roamingAppData() {
  const std::optional<std::string> prefix = winePrefix();
  if (!prefix || !isDirectory(*prefix)) return std::nullopt;
  std::optional<std::string> folder =
      readRegistryString(RegistryHive::CurrentUser, RegistryView::Native,
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "AppData");
  if (!folder || text::trimWhiteSpace(*folder).empty()) {
    std::string user;
    if (const char* name = std::getenv("USER"); name != nullptr && name[0] != '\0') {
      user = name;
    } else if (const struct passwd* entry = ::getpwuid(::getuid()); entry != nullptr) {
      user = entry->pw_name;
    }
    if (user.empty()) return std::nullopt;
    folder = "C:\\users\\" + user + "\\AppData\\Roaming";
  }
  return windowsPath(text::trimWhiteSpace(*folder));
}

std::optional<fs::path> SystemPlatform::programData() {
  const std::optional<std::string> prefix = winePrefix();
  if (!prefix || !isDirectory(*prefix)) return std::nullopt;
  return windowsPath("C:\\ProgramData");
}

bool SystemPlatform::isAdministrator() {
  // Wine runs every program as an administrator; the Unix permissions of the prefix decide the rest.
  return true;
}

std::optional<std::string> SystemPlatform::processListing(std::string_view imageName) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::string listing;
  while (const struct dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string dir = "/proc/" + pid;
    // comm is the name Wine gives its processes; argv[0] covers names longer than comm's 15 bytes.
    std::optional<std::string> comm = readRegularFile(dir + "/comm", 4096);
    if (comm && !comm->empty() && comm->back() == '\n') comm->pop_back();
    bool match = comm && *comm == imageName;
    if (!match) {
      if (std::optional<std::string> cmdline = readRegularFile(dir + "/cmdline", 1 << 20)) {
        const std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
        match = text::lastComponent(argv0) == imageName;
      }
    }
    if (match) listing += std::string(imageName) + "   " + pid + "\n";
  }
  ::closedir(proc);
  return listing;
}

}  // namespace vexto::platform
