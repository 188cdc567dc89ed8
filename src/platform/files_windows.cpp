// Windows file work through the Win32 API: UTF-16 paths and the system's own error codes, so that a message
// carries the system's text. Links (symbolic links, junctions) are never followed unless it says so. Paths
// reach the API in their extended-length form (\\?\), so that a deep package is not stopped by the
// 260-character limit (248 for folders) halfway through.
#include <windows.h>
// clang-format off
// After windows.h, which it needs.
#include <aclapi.h>
#include <restartmanager.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files_windows.h"
#include "platform/system_platform.h"
#include "platform/text.h"
#include "platform/windows_command_line.h"

namespace vexto::platform {

// The path the system resolves a handle's file to (an NT path, \??\C:\... under Wine); empty when it will
// not say. Asked of NtQueryObject, since Wine's GetFinalPathNameByHandleW gives up on a path longer than
// MAX_PATH.
std::wstring finalPathOf(HANDLE handle) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (!query) return {};
  // Room for the longest name a UNICODE_STRING holds, in pieces aligned for it.
  std::vector<ULONGLONG> buffer((sizeof(OBJECT_NAME_INFORMATION) + 65536) / sizeof(ULONGLONG));
  ULONG length = 0;
  if (query(handle, ObjectNameInformation, buffer.data(),
            static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)), &length) < 0)
    return {};
  const UNICODE_STRING& name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data())->Name;
  return std::wstring(name.Buffer, name.Length / sizeof(WCHAR));
}

std::wstring finalPathOf(const std::wstring& path) {
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring final = finalPathOf(handle);
  CloseHandle(handle);
  return final;
}

std::error_code win32Error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

namespace {

// Larger pieces are split: ReadFile and WriteFile count in 32 bits.
constexpr std::size_t MAX_IO = 1u << 30;

std::error_code lastError() {
  return win32Error(GetLastError());
}

// The path absolute and normalised ("/" as "\\", "." and ".." resolved, as Windows resolves them), with the
// extended-length prefix; a path that already has a prefix stays as it is.
std::wstring apiPath(const fs::path& path) {
  const std::wstring& raw = path.native();
  if (raw.empty() || raw.starts_with(L"\\\\?\\") || raw.starts_with(L"\\\\.\\")) return raw;
  DWORD size = GetFullPathNameW(raw.c_str(), 0, nullptr, nullptr);
  if (size == 0) return raw;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(raw.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return raw;
  full.resize(size);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool isLink(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  // dwReserved0 holds the reparse tag; other reparse points (cloud files, deduplication) are plain entries.
  // Tag 0 is no tag Windows knows: Wine marks a Unix link to a folder so.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT ||
          data.dwReserved0 == 0);
}

PathKind kindOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::File;
}

class WindowsReadableFile final : public ReadableFile {
 public:
  explicit WindowsReadableFile(HANDLE handle) : handle_(handle) {}
  ~WindowsReadableFile() override { CloseHandle(handle_); }

  std::error_code readAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t& got) override {
    auto* bytes = static_cast<char*>(buffer);
    got = 0;
    while (got < n) {
      const std::uint64_t at = offset + got;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD count = 0;
      if (!ReadFile(handle_, bytes + got, static_cast<DWORD>(std::min(n - got, MAX_IO)), &count, &where)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) break;
        return win32Error(code);
      }
      if (count == 0) break;
      got += count;
    }
    return {};
  }
  std::error_code size(std::uint64_t& bytes) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return lastError();
    bytes = static_cast<std::uint64_t>(size.QuadPart);
    return {};
  }

 private:
  HANDLE handle_;
};

class WindowsWritableFile final : public WritableFile {
 public:
  explicit WindowsWritableFile(HANDLE handle) : handle_(handle) {}
  ~WindowsWritableFile() override { close(); }

  std::error_code write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), MAX_IO)), &written,
                     nullptr))
        return lastError();
      bytes.remove_prefix(written);
    }
    return {};
  }
  std::error_code flush() override {
    if (!FlushFileBuffers(handle_)) return lastError();
    return {};
  }
  std::error_code close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return {};
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) return lastError();
    return {};
  }

 private:
  HANDLE handle_;
};

// The entries of one folder, "." and ".." left out, read as they are asked for.
class Listing {
 public:
  explicit Listing(std::wstring dir) : dir_(std::move(dir)) {}
  ~Listing() {
    if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  const std::wstring& dir() const { return dir_; }
  // False at the end, and on a failure, which error then holds. A folder that is gone has no entries.
  bool next(WIN32_FIND_DATAW& data, std::error_code& error) {
    for (;;) {
      if (!started_) {
        started_ = true;
        find_ = FindFirstFileW((dir_ + L"\\*").c_str(), &data);
        if (find_ == INVALID_HANDLE_VALUE) {
          const DWORD code = GetLastError();
          if (code != ERROR_FILE_NOT_FOUND) error = win32Error(code);
          return false;
        }
      } else if (!FindNextFileW(find_, &data)) {
        if (GetLastError() != ERROR_NO_MORE_FILES) error = lastError();
        return false;
      }
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") return true;
    }
  }

 private:
  std::wstring dir_;
  HANDLE find_ = INVALID_HANDLE_VALUE;
  bool started_ = false;
};

bool isRealDirectory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Calls visit(path, attributes) for everything in dir and, with recurse, below it, parents before their
// contents; links (and junctions) are visited but not entered. Stops at the first error visit returns. The
// open listings are kept on a list of their own, not on the stack: a tree may be thousands of folders deep.
template <class Visit>
std::error_code visitTree(const std::wstring& dir, Visit&& visit, bool recurse = true) {
  std::vector<std::unique_ptr<Listing>> open;
  open.push_back(std::make_unique<Listing>(dir));
  WIN32_FIND_DATAW data;
  std::error_code error;
  while (!open.empty()) {
    Listing& listing = *open.back();
    if (!listing.next(data, error)) {
      if (error) return error;
      open.pop_back();
      continue;
    }
    std::wstring child = listing.dir() + L"\\" + data.cFileName;
    const DWORD attributes = data.dwFileAttributes;
    if ((error = visit(child, attributes))) return error;
    if (recurse && isRealDirectory(attributes)) open.push_back(std::make_unique<Listing>(std::move(child)));
  }
  return {};
}

// Removes an entry that is not a folder to go into: a file, or a link or junction as itself. dirFinal is
// finalPathOf the folder it is in.
std::error_code removeEntry(const std::wstring& path, DWORD attributes, const std::wstring& dirFinal) {
  // Removing it would remove what it points to.
  if (isDisguisedLink(path, dirFinal)) return removeDisguisedLink(path);
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return DeleteFileW(path.c_str()) ? std::error_code() : lastError();
  // A junction or directory link goes as a link; what it points to stays.
  return RemoveDirectoryW(path.c_str()) ? std::error_code() : lastError();
}

// Moves dir to a free name directly in top; empty when it could not be moved.
std::wstring raiseToTop(const std::wstring& dir, const std::wstring& top, unsigned& serial) {
  for (;;) {
    std::wstring to = top + L"\\~" + std::to_wstring(++serial);
    if (MoveFileExW(dir.c_str(), to.c_str(), 0)) return to;
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return {};
  }
}

// Empties the folder top and removes it, top being a folder, not a link. Every call into the system costs in
// proportion to the depth of its path, and under Wine to its square: Wine's server resolves the whole Unix
// path of every file it opens, one component after the other, even when it is opened relative to a folder's
// handle (measured with Wine 8: one open 1,000 folders deep took 30-40 ms). A walk down a deep tree would
// pay that at every level, so a folder more than RAISE_BELOW levels below top is first moved up into top
// under a free name and emptied from there: no path grows longer than that below top, and the moves are few.
// A folder that will not move (Windows moves no folder with a file held open in it) is emptied where it
// is. Links are never moved: a move of a link that Wine does not open as a link would move what it points to.
std::error_code removeTreeAt(const std::wstring& top) {
  // Measured under Wine on a chain of 1,900 folders: 4 to 16 levels cost the same; 1 (a move for every
  // folder) and 64 (longer paths) cost half as much again or more.
  constexpr int RAISE_BELOW = 8;
  struct Level {
    Level(std::wstring dir, int depth) : dir(std::move(dir)), depth(depth) {}
    std::wstring dir;
    int depth;
    bool listed = false;
    std::vector<std::wstring> subdirs;  // still to empty, in place
  };
  std::vector<Level> levels;
  levels.emplace_back(top, 0);
  // Folders moved up into top, each still to empty and remove.
  std::vector<std::wstring> raised;
  unsigned serial = 0;
  WIN32_FIND_DATAW data;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.listed) {
      level.listed = true;
      Listing listing(level.dir);
      std::wstring dirFinal;
      bool resolved = false;
      std::error_code error;
      while (listing.next(data, error)) {
        std::wstring child = listing.dir() + L"\\" + data.cFileName;
        const DWORD attributes = data.dwFileAttributes;
        if (!isRealDirectory(attributes)) {
          if (!resolved && underWine()) {
            dirFinal = finalPathOf(listing.dir());
            resolved = true;
          }
          if ((error = removeEntry(child, attributes, dirFinal))) return error;
          continue;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesW(child.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        std::wstring moved = level.depth < RAISE_BELOW ? std::wstring() : raiseToTop(child, top, serial);
        if (moved.empty())
          level.subdirs.push_back(std::move(child));
        else
          raised.push_back(std::move(moved));
      }
      if (error) return error;
      continue;
    }
    if (!level.subdirs.empty()) {
      Level below(std::move(level.subdirs.back()), level.depth + 1);
      level.subdirs.pop_back();
      levels.push_back(std::move(below));
      continue;
    }
    if (levels.size() == 1 && !raised.empty()) {
      levels.emplace_back(std::move(raised.back()), 1);
      raised.pop_back();
      continue;
    }
    if (const std::error_code error = removeEmptiedDirectory(level.dir)) return error;
    levels.pop_back();
  }
  return {};
}

DWORD openingError(const std::wstring& path, DWORD access) {
  const HANDLE handle = CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(handle);
  return ERROR_SUCCESS;
}

// Fails with the sharing error when another handle on path forbids deleting or moving it. A file is asked
// for writing too: a DLL that a program has loaded opens for deletion, yet cannot be deleted, and refuses
// writers (Windows and Wine alike).
std::error_code checkDeletable(const std::wstring& path, DWORD attributes) {
  DWORD code = openingError(path, DELETE);
  if (code == ERROR_SUCCESS && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    code = openingError(path, FILE_WRITE_DATA);
  // Other refusals (rights, a read-only file) are for the move itself to report.
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? win32Error(code)
                                                                         : std::error_code();
}

// The program that holds the file open, as the Restart Manager knows it (Wine knows none).
void askRestartManager(const std::wstring& path, HeldFile& held) {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return;
  // It takes the path as a user writes it, without the extended-length prefix.
  std::wstring plain = path;
  if (plain.starts_with(L"\\\\?\\UNC\\"))
    plain = L"\\\\" + plain.substr(8);
  else if (plain.starts_with(L"\\\\?\\"))
    plain = plain.substr(4);
  LPCWSTR files[] = {plain.c_str()};
  RM_PROCESS_INFO processes[8];
  UINT needed = 0;
  UINT count = std::size(processes);
  DWORD reasons = 0;
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
      RmGetList(session, &needed, &count, processes, &reasons) == ERROR_SUCCESS && count > 0) {
    held.program = pathToText(fs::path(processes[0].strAppName));
    held.processId = processes[0].Process.dwProcessId;
  }
  RmEndSession(session);
}

std::error_code createDirectoriesAt(const std::wstring& dir) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) {
    const std::size_t cut = dir.find_last_of(L'\\');
    // Not above the first component after the prefix: the drive or the share.
    if (cut != std::wstring::npos && cut > 4) {
      if (const std::error_code error = createDirectoriesAt(dir.substr(0, cut))) return error;
      if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
      code = GetLastError();
    }
  }
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return win32Error(code);
}

}  // namespace

std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  WindowsReadableFile file(handle);
  std::uint64_t size = 0;
  // Disk files only: a pipe or a console would block.
  if (GetFileType(handle) != FILE_TYPE_DISK || file.size(size) || size > limit) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    std::size_t got = 0;
    if (file.read(bytes.data() + done, bytes.size() - done, got)) return std::nullopt;
    done += got;
    if (done < bytes.size()) break;
    if (bytes.size() > limit) return std::nullopt;
    bytes.resize(std::min(limit + 1, bytes.size() * 2 + 4096));
  }
  bytes.resize(done);
  return bytes;
}

namespace {

class MappedView final : public FileView {
 public:
  MappedView(const void* start, std::size_t size) : start_(start), size_(size) {}
  ~MappedView() override { UnmapViewOfFile(start_); }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  std::string_view bytes() const override { return {static_cast<const char*>(start_), size_}; }

 private:
  const void* start_;
  std::size_t size_;
};

}  // namespace

std::shared_ptr<const FileView> mapWholeFile(const fs::path& path, std::size_t limit) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  WindowsReadableFile file(handle);
  std::uint64_t size = 0;
  if (GetFileType(handle) != FILE_TYPE_DISK || file.size(size) || size == 0 || size > limit) return nullptr;
  // The view keeps the mapping, and the mapping the file: both handles can go. While mapped, the file
  // cannot be cut short under the view.
  const HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  const void* start = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  CloseHandle(mapping);
  if (start == nullptr) return nullptr;
  return std::make_shared<const MappedView>(start, static_cast<std::size_t>(size));
}

std::optional<std::string> decodeCodePage936(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  constexpr UINT GBK = 936;
  const int size = MultiByteToWideChar(GBK, MB_ERR_INVALID_CHARS, bytes.data(),
                                       static_cast<int>(bytes.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(GBK, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                      size);
  return text::fromWide(wide);
}

std::FILE* openStdioFile(const fs::path& path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
}

std::error_code fileFaultError(FileFault fault) {
  switch (fault) {
    case FileFault::DiskFull:
      return win32Error(ERROR_DISK_FULL);
    case FileFault::InUse:
      return win32Error(ERROR_SHARING_VIOLATION);
    case FileFault::AccessDenied:
      return win32Error(ERROR_ACCESS_DENIED);
    case FileFault::NotFound:
      return win32Error(ERROR_FILE_NOT_FOUND);
    case FileFault::NotADirectory:
      return win32Error(ERROR_DIRECTORY);
    case FileFault::IsADirectory:
      return win32Error(ERROR_ACCESS_DENIED);
    case FileFault::Locked:
      return win32Error(ERROR_LOCK_VIOLATION);
    case FileFault::AlreadyExists:
      break;
  }
  return win32Error(ERROR_ALREADY_EXISTS);
}

bool isNotFound(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND);
}

bool isTransientHold(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_DELETE_PENDING:
      return true;
    default:
      return false;
  }
}

PathKind SystemPlatform::pathKind(const fs::path& path) {
  const std::wstring at = apiPath(path);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (isOddUnixEntry(at)) return PathKind::Other;
    return isDanglingUnixLink(at) ? PathKind::Link : PathKind::Missing;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLink(at)) return PathKind::Link;
  const PathKind kind = kindOfAttributes(attributes);
  if (kind == PathKind::File && isDisguisedLink(at)) return PathKind::Link;
  return kind;
}

std::optional<FileId> SystemPlatform::fileId(const fs::path& path) {
  const HANDLE handle =
      CreateFileW(apiPath(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool SystemPlatform::ownedByThisUser(const fs::path& path) {
  const HANDLE handle = CreateFileW(apiPath(path).c_str(), READ_CONTROL, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &descriptor);
  CloseHandle(handle);
  if (got != ERROR_SUCCESS) return false;
  bool ours = false;
  for (const WELL_KNOWN_SID_TYPE trusted : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (CreateWellKnownSid(trusted, nullptr, sid, &size) && EqualSid(owner, sid)) ours = true;
  }
  HANDLE token = nullptr;
  if (!ours && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
      alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
      DWORD size = 0;
      if (!GetTokenInformation(token, which, buffer, sizeof buffer, &size)) continue;
      // TOKEN_USER and TOKEN_OWNER both start with the SID's pointer.
      const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                          : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
      if (EqualSid(owner, sid)) ours = true;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return ours;
}

PathKind SystemPlatform::targetKind(const fs::path& path) {
  const std::wstring at = apiPath(path);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return kindOfAttributes(attributes);
  // Opening follows the link: what it points to must be there.
  const HANDLE handle =
      CreateFileW(at.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return PathKind::Missing;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  return known ? kindOfAttributes(info.dwFileAttributes) : PathKind::Other;
}

std::unique_ptr<ReadableFile> SystemPlatform::openFileForReading(const fs::path& path,
                                                                 std::error_code& error) {
  const HANDLE handle = CreateFileW(apiPath(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastError();
    return nullptr;
  }
  error.clear();
  return std::make_unique<WindowsReadableFile>(handle);
}

std::unique_ptr<WritableFile> SystemPlatform::openFileForWriting(const fs::path& path, WriteMode mode,
                                                                 std::error_code& error) {
  // A name of this run's own: while it is written nobody else may write to it. Deleting stays allowed, so
  // that the program can take a partial download away when it is closed mid-download; a file gone under a
  // run fails its next open, it never changes what the run reads.
  const bool createNew = mode == WriteMode::CreateNewThenFlush;
  const bool append = mode == WriteMode::Append;
  // Appending only (no FILE_WRITE_DATA): every write goes to the end, whoever else appends.
  const HANDLE handle = CreateFileW(apiPath(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                    createNew ? FILE_SHARE_READ | FILE_SHARE_DELETE : SHARE_ALL, nullptr,
                                    createNew ? CREATE_NEW
                                    : append  ? OPEN_ALWAYS
                                              : CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastError();
    return nullptr;
  }
  error.clear();
  return std::make_unique<WindowsWritableFile>(handle);
}

std::error_code SystemPlatform::createDirectories(const fs::path& dir) {
  if (dir.empty()) return {};
  std::wstring at = apiPath(dir);
  // No trailing separator, but a drive's root keeps its own (\\?\C:\).
  while (at.size() > 4 && at.back() == L'\\' && at[at.size() - 2] != L':') at.pop_back();
  return createDirectoriesAt(at);
}

std::error_code SystemPlatform::createNewDirectory(const fs::path& dir) {
  return CreateDirectoryW(apiPath(dir).c_str(), nullptr) ? std::error_code() : lastError();
}

std::error_code SystemPlatform::removeDirectoryTree(const fs::path& dir) {
  const std::wstring at = apiPath(dir);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return win32Error(ERROR_DIRECTORY);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isDisguisedLink(at)) return removeDisguisedLink(at);
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(at.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return removeTreeAt(at);
  if (!RemoveDirectoryW(at.c_str())) return lastError();
  return {};
}

std::error_code SystemPlatform::removeFile(const fs::path& file) {
  const std::wstring at = apiPath(file);
  if (isDisguisedLink(at)) return removeDisguisedLink(at);
  if (!DeleteFileW(at.c_str())) return lastError();
  return {};
}

std::error_code SystemPlatform::renamePath(const fs::path& from, const fs::path& to) {
  const std::wstring source = apiPath(from);
  const std::wstring target = apiPath(to);
  if (isDisguisedLink(source)) {
    // Never over `to`, as below.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
      return win32Error(ERROR_ALREADY_EXISTS);
    return renameDisguisedLink(source, target);
  }
  // No MOVEFILE_COPY_ALLOWED: never a copy across volumes; no MOVEFILE_REPLACE_EXISTING: never over `to`.
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return lastError();
  return {};
}

std::error_code SystemPlatform::listDirectory(const fs::path& dir, std::vector<fs::path>& names) {
  names.clear();
  const auto add = [&names](const std::wstring& child, DWORD) {
    names.emplace_back(child.substr(child.find_last_of(L'\\') + 1));
    return std::error_code();
  };
  return visitTree(apiPath(dir), add, false);
}

std::error_code SystemPlatform::flushDirectory(const fs::path&) {
  return {};
}

std::error_code SystemPlatform::flushTree(const fs::path& dir) {
  std::vector<std::wstring> files;
  if (const std::error_code error =
          visitTree(apiPath(dir), [&files](const std::wstring& child, DWORD attributes) {
            if (!(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
              files.push_back(child);
            return std::error_code();
          }))
    return error;
  // Each flush waits for the file system's log; flushes under way together share its writes, where one
  // after the other a package of thousands of small files waits thousands of times (measured under Wine,
  // whose flush is fsync: 10,000 files in 0.8-1.6 s from 8 threads, 22-48 s from one).
  const auto flushOne = [](const std::wstring& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    const std::error_code error = FlushFileBuffers(handle) ? std::error_code() : lastError();
    CloseHandle(handle);
    return error;
  };
  constexpr std::size_t THREADS = 8;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::error_code first;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      if (const std::error_code error = flushOne(files[i])) {
        const std::lock_guard lock(mutex);
        if (!first) first = error;
        next = files.size();  // the installation fails anyway: stop early
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min(THREADS, files.size()); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread does the rest
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
  return first;
}

std::optional<HeldFile> SystemPlatform::findHeldFile(const fs::path& path) {
  const std::wstring at = apiPath(path);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  std::wstring heldAt = at;
  std::error_code error = checkDeletable(at, attributes);
  // A file has nothing below it; a link is moved as itself, whatever is behind it.
  if (!error && (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    error = visitTree(at, [&](const std::wstring& child, DWORD childAttributes) {
      heldAt = child;
      return checkDeletable(child, childAttributes);
    });
  // A folder that cannot be listed is for the move itself to report.
  if (!error || (error.value() != ERROR_SHARING_VIOLATION && error.value() != ERROR_LOCK_VIOLATION))
    return std::nullopt;
  HeldFile held{error, heldAt == at ? path : path / heldAt.substr(at.size() + 1), {}, 0};
  askRestartManager(heldAt, held);
  return held;
}

std::error_code SystemPlatform::freeSpace(const fs::path& path, std::uint64_t& bytes) {
  fs::path at = nearestExisting(*this, path);
  // The question is asked of a directory.
  if (targetKind(at) != PathKind::Directory && at.has_parent_path()) at = at.parent_path();
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(apiPath(at).c_str(), &available, nullptr, nullptr)) return lastError();
  bytes = available.QuadPart;
  return {};
}

namespace {

// Opened without any sharing, so a second Windows run cannot open it, and locked as a whole: Wine keeps its
// sharing rules to itself but passes byte-range locks on to the Unix file, where the Linux build's lock meets
// them, so the two builds exclude each other inside a Wine prefix too. The name goes while the lock is still
// held, as on Linux; a killed run leaves the file, which the next run simply locks.
class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE handle) : handle_(handle) {}
  ~WindowsFileLock() override {
    // At once where the system can (the name is free for the next run while this one still closes), else
    // when closed.
    // (FileDispositionInfoEx with DELETE | POSIX_SEMANTICS, Windows 10 1709 on; the headers name them only
    // for newer targets than ours.)
    constexpr auto DISPOSITION_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    FILE_DISPOSITION_INFO_EX now{0x1 | 0x2};
    if (!SetFileInformationByHandle(handle_, DISPOSITION_EX, &now, sizeof now)) {
      FILE_DISPOSITION_INFO onClose{TRUE};
      SetFileInformationByHandle(handle_, FileDispositionInfo, &onClose, sizeof onClose);
    }
    CloseHandle(handle_);
  }

 private:
  HANDLE handle_;
};

bool sameFile(HANDLE handle, const std::optional<FileId>& named) {
  BY_HANDLE_FILE_INFORMATION info;
  return named && GetFileInformationByHandle(handle, &info) &&
         *named == FileId{info.dwVolumeSerialNumber,
                          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::unique_ptr<FileLock> SystemPlatform::lockFile(const fs::path& path, std::error_code& error) {
  // Under Wine, a folder whose Unix name does not come back to itself (not UTF-8) would send the Unix
  // programs that move links to another path: every run there is refused before it changes anything.
  if (underWine() && unixName(apiPath(path)).empty()) {
    error = win32Error(ERROR_BAD_PATHNAME);
    return nullptr;
  }
  const HANDLE handle =
      CreateFileW(apiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                ? fileFaultError(FileFault::Locked)
                : win32Error(code);
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    error = win32Error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &whole)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    error = code == ERROR_LOCK_VIOLATION ? fileFaultError(FileFault::Locked) : win32Error(code);
    return nullptr;
  }
  // A Linux run that let go meanwhile took the name away with it: this file is nobody's lock any more, and
  // the next try makes a new one.
  if (!sameFile(handle, fileId(path))) {
    CloseHandle(handle);
    error = fileFaultError(FileFault::Locked);
    return nullptr;
  }
  error.clear();
  return std::make_unique<WindowsFileLock>(handle);
}

}  // namespace vexto::platform
