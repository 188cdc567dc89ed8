// POSIX side of the seam: text, errors, environment, temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/system_platform.h"
#include "platform/text.h"

namespace vexto::platform {

std::string pathToText(const fs::path& path) {
  return text::toValidUtf8(path.native());
}

fs::path pathFromText(std::string_view utf8) {
  return fs::path(std::string(utf8));
}

fs::path joinPath(const fs::path& base, std::string_view relative) {
  std::string joined = base.native();
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += relative;
  return fs::path(std::move(joined));
}

fs::path joinWindowsRelative(const fs::path& base, std::string_view relative) {
  std::string slashed(relative);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return joinPath(base, slashed);
}

std::string systemErrorMessage(int code) {
  return std::generic_category().message(code);
}

std::string errorMessage(const std::error_code& error) {
  return systemErrorMessage(error.value());
}

Status createPrivateDirectories(const fs::path& dir) {
  const fs::path own = dir.has_filename() ? dir : dir.parent_path();
  const auto failed = [&own](int code) { return osError("", {code, std::generic_category()}, own); };
  std::error_code error;
  if (own.has_parent_path()) fs::create_directories(own.parent_path(), error);
  if (error) return osError("", error, own.parent_path());
  // In a shared folder such as /tmp another user may have put a link or a folder of theirs under our name.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  // Everything from here on is asked of the opened folder, so that nothing can be swapped in between.
  const int fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code != ELOOP && code != ENOTDIR) return failed(code);
    // Linux says ENOTDIR of a link as well: the reason comes from the name itself.
    struct stat info {};
    if (::lstat(own.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      return Error{pathToText(own) + " 是一个链接，不是目录", ErrorKind::Unsafe, code, own};
    return Error{pathToText(own) + " 不是目录", ErrorKind::Other, code, own};
  }
  struct stat info {};
  int code = ::fstat(fd, &info) == 0 ? 0 : errno;
  const bool others = code == 0 && info.st_uid != ::geteuid();
  // A folder of ours made by another tool or an older version may be open to others: narrowed, not refused.
  if (code == 0 && !others && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) code = errno;
  ::close(fd);
  if (others) return Error{pathToText(own) + " 属于另一个用户", ErrorKind::Unsafe, 0, own};
  if (code != 0) return failed(code);
  return {};
}

NameUnit nameUnit() {
  return NameUnit::Bytes;
}

std::optional<std::string> SystemPlatform::environmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !text::isValidUtf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> SystemPlatform::logDirectory() {
  // XDG: a relative XDG_STATE_HOME is to be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return fs::path(state) / "vexto-installer";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return fs::path(home) / ".local/state/vexto-installer";
  return std::nullopt;
}

fs::path SystemPlatform::temporaryDirectory() {
  // XDG: a relative XDG_CACHE_HOME is to be ignored.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') return cache;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return fs::path(home) / ".cache";
  // Not the throwing form: a TMPDIR naming no folder must not end a worker thread with std::terminate.
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : temp;
}

}  // namespace vexto::platform
