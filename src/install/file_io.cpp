/*
 * Opens, measures, seeks and deletes files and folders, with one implementation on the Win32 API
 * and one on POSIX and std::filesystem, chosen at compile time. The open functions return a stdio
 * stream, or null with the system's code in error; the folder and removal functions return a
 * std::error_code that is empty on success. For stdio calls on an open stream, clearFileError goes
 * before the call and lastFileError after its failure, because both work on the thread's last
 * error.
 */
#include "install/file_io.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexto::install::detail {

#ifdef _WIN32

namespace {

// Takes over the handle whatever the outcome: the stream owns it on success, and it is closed on
// failure. The codes are set by hand because both failures arise in the C runtime, not in a Win32
// call.
std::FILE* wrapHandle(HANDLE handle, int flags, const char* mode, int& error) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    error = ERROR_TOO_MANY_OPEN_FILES;
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (file == nullptr) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    // The descriptor owns the handle by now, so closing it closes both; CloseHandle here would be
    // a second close.
    _close(fd);
  }
  return file;
}

}  // namespace

std::FILE* openFileForReading(const std::filesystem::path& path, int& error) {
  // Full sharing lets other programs write, rename or delete the file while it is being read, and
  // lets this open succeed beside theirs.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return nullptr;
  }
  return wrapHandle(handle, _O_RDONLY | _O_BINARY, "rb", error);
}

std::FILE* openFileForWriting(const std::filesystem::path& path, int& error) {
  // CREATE_ALWAYS empties a file that exists. Others may read meanwhile, but a second writer is
  // refused.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return nullptr;
  }
  std::FILE* file = wrapHandle(handle, _O_WRONLY | _O_BINARY, "wb", error);
  // Without a buffer, a full disk fails the very write that hit it and not a later flush or close.
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Clears both places lastFileError looks in, so that an older failure is not reported for the next
// call.
void clearFileError() {
  _doserrno = 0;
  SetLastError(0);
}

int lastFileError() {
  // The CRT keeps the Win32 code of the failed system call in _doserrno; errno is only its C mapping.
  if (_doserrno != 0) return static_cast<int>(_doserrno);
  const DWORD code = GetLastError();
  // Never 0: a stream that failed without leaving a code still counts as a read fault.
  return code != 0 ? static_cast<int>(code) : ERROR_READ_FAULT;
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
  // long has 32 bits on Windows, so plain fseek could not reach beyond 2 GB.
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::int64_t fileSize(std::FILE* file) {
  LARGE_INTEGER size;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
  return size.QuadPart;
}

namespace {

std::error_code win32Error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// Empties dir depth first but leaves dir itself to the caller. It stops at the first failure, with
// whatever was deleted before it gone.
std::error_code removeContents(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? std::error_code() : win32Error(code);
  }
  std::error_code error;
  do {
    const std::wstring name = data.cFileName;
    // In a do-while loop, continue jumps to the condition, so the search still moves on.
    if (name == L"." || name == L"..") continue;
    const std::wstring child = dir + L"\\" + name;
    const DWORD attributes = data.dwFileAttributes;
    // Windows does not delete what is marked read-only. If the attribute cannot be cleared, the
    // removal below reports the failure.
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(child.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or directory link goes as a link; what it points to stays.
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) error = removeContents(child);
      if (!error && !RemoveDirectoryW(child.c_str())) error = win32Error(GetLastError());
    } else if (!DeleteFileW(child.c_str())) {
      error = win32Error(GetLastError());
    }
  } while (!error && FindNextFileW(find, &data));
  // Without an error, the loop ended on FindNextFileW, so the last error is still its own. It must
  // be read before FindClose, which may change it.
  if (!error && GetLastError() != ERROR_NO_MORE_FILES) error = win32Error(GetLastError());
  FindClose(find);
  return error;
}

}  // namespace

// Tries the folder itself first and goes up only if its parent is missing. For a/b/c with only a
// present, c fails, the recursion makes b, and c is tried again.
std::error_code createDirectories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) {
    const std::filesystem::path parent = dir.parent_path();
    // The parent of a root is the root itself, which would recurse without end.
    if (!parent.empty() && parent != dir) {
      if (const std::error_code error = createDirectories(parent)) return error;
      if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
      code = GetLastError();
    }
  }
  // A folder that is already there, perhaps made by another process meanwhile, counts as success.
  // Otherwise the code saved above is returned, as this call may replace the last error.
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return win32Error(code);
}

// A missing dir is an error, and so is a file. A junction or directory link is removed as a link,
// its target untouched.
std::error_code removeDirectoryTree(const std::filesystem::path& dir) {
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32Error(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return win32Error(ERROR_DIRECTORY);
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(dir.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (const std::error_code error = removeContents(dir.wstring())) return error;
  }
  if (!RemoveDirectoryW(dir.c_str())) return win32Error(GetLastError());
  return {};
}

std::error_code removeFile(const std::filesystem::path& file) {
  if (!DeleteFileW(file.c_str())) return win32Error(GetLastError());
  return {};
}

#else

std::FILE* openFileForReading(const std::filesystem::path& path, int& error) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    error = errno;
    return nullptr;
  }
  // fopen accepts a directory on POSIX; reading it would only fail later with a less useful text.
  struct stat info {};
  // Asks the open descriptor and not the path, so the answer is about the very file that was
  // opened.
  if (::fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    error = EISDIR;
    return nullptr;
  }
  return file;
}

std::FILE* openFileForWriting(const std::filesystem::path& path, int& error) {
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) {
    error = errno;
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

void clearFileError() {
  errno = 0;
}

int lastFileError() {
  // A stream can fail without setting errno; EIO keeps the result from reading as success.
  return errno != 0 ? errno : EIO;
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t fileSize(std::FILE* file) {
  struct stat info {};
  if (::fstat(fileno(file), &info) != 0) return -1;
  return info.st_size;
}

std::error_code createDirectories(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return error;
}

std::error_code removeDirectoryTree(const std::filesystem::path& dir) {
  std::error_code error;
  // symlink_status does not follow a link, so a link to a folder is seen as a link and only the
  // link is removed.
  const auto own = std::filesystem::symlink_status(dir, error);
  if (error) return error;
  if (std::filesystem::is_symlink(own)) {
    std::filesystem::remove(dir, error);
    return error;
  }
  if (!std::filesystem::is_directory(own)) return {ENOTDIR, std::generic_category()};
  std::filesystem::remove_all(dir, error);
  return error;
}

std::error_code removeFile(const std::filesystem::path& file) {
  // unlink removes a symbolic link itself, not its target; a missing file is reported as ENOENT.
  if (::unlink(file.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

#endif

}  // namespace vexto::install::detail
