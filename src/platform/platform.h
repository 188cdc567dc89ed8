#pragma once
// The operating-system seam: exactly the questions the OS answers. Windows answers them through the Win32
// API; Linux answers the same questions about a Wine prefix, so the program finds SketchUp run under Wine.
// Logic that is the same everywhere lives above this seam and is tested against fakes of its parts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "platform/system_proxy.h"

namespace vexto::platform {

namespace fs = std::filesystem;

// ---- Paths, error texts and whole files: plain functions, no fake needed. ----

// A path as UTF-8 text; whatever is not valid Unicode becomes U+FFFD.
std::string pathToText(const fs::path& path);
// UTF-8 text as a path (UTF-16 on Windows, the bytes themselves on POSIX).
fs::path pathFromText(std::string_view utf8);
// base + separator + relative, the separator being "\" on Windows and "/" elsewhere; none is added when
// base already ends in a separator. relative is appended as text, its own separators kept.
fs::path joinPath(const fs::path& base, std::string_view relative);
// base joined with a relative path as Windows reads it, where "\\" separates too (package entry names): the
// same as joinPath on Windows; elsewhere each "\\" becomes "/" first, so that "a\\..\\x" stays where it would
// stay on Windows.
fs::path joinWindowsRelative(const fs::path& base, std::string_view relative);

// "{system message} (os error {code})": FormatMessageW on Windows (trailing white space removed),
// strerror on POSIX.
std::string osErrorText(int code);
// The same text for an error_code that std::filesystem or a stream reported.
std::string errorText(const std::error_code& error);
// What kind of failure a system error is: a full disk (NoSpace), nothing at the path (NotFound), a file
// that another program or run holds (Busy), or Other.
ErrorKind errorKindOf(const std::error_code& error);
// A failure the system reported about path: lead followed by errorText(error), with the kind, the code and
// the path kept for callers that branch on them. The one place an OS cause is put into words.
Error osError(std::string lead, const std::error_code& error, const fs::path& path = {});

// Creates dir and its missing parents; an existing directory is fine. On POSIX dir itself must end up a
// directory private to the user: it is made without following a link there; a folder of the user's with a
// wider mode is narrowed to 0700 through its opened handle; a link, something that is not a folder, or
// another user's folder is refused. The failure says why, naming dir.
Status createPrivateDirectories(const fs::path& dir);

// How this system's file systems measure a name component: UTF-16 units on Windows, bytes elsewhere.
enum class NameUnit { Utf16, Bytes };
NameUnit nameUnit();

// The whole content of a regular file (links followed), or nothing: not there, not a regular file, not
// readable, or longer than limit bytes. Never blocks on a FIFO or a device.
std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit);
// The bytes of a file, held read-only for as long as the object lives.
class FileView {
 public:
  virtual ~FileView() = default;
  virtual std::string_view bytes() const = 0;
};
// The whole content of a regular file as readWholeFile takes it, mapped into memory: nothing is copied and
// only the pages read are loaded. Null where readWholeFile gives nothing, or where the file cannot be mapped
// (an empty one).
std::shared_ptr<const FileView> mapWholeFile(const fs::path& path, std::size_t limit);
// A C stream on path with fopen's mode (binary modes only), the name reaching the system unchanged (as UTF-16
// on Windows); null on failure.
std::FILE* openStdioFile(const fs::path& path, const char* mode);
// Bytes in code page 936 (GBK, what Chinese Windows and its zip tools write) as UTF-8, by the system's own
// table (iconv's CP936; MultiByteToWideChar on Windows); nothing when they are not valid in it.
std::optional<std::string> decodeCodePage936(std::string_view bytes);

// Faults that file work meets, as this system's own error codes: for tests that inject them, and for code
// that must tell one from another.
enum class FileFault {
  DiskFull,       // ENOSPC / ERROR_DISK_FULL
  InUse,          // EBUSY / ERROR_SHARING_VIOLATION (a file another program holds open)
  AccessDenied,   // EACCES / ERROR_ACCESS_DENIED
  NotFound,       // ENOENT / ERROR_FILE_NOT_FOUND
  AlreadyExists,  // EEXIST / ERROR_ALREADY_EXISTS
  NotADirectory,  // ENOTDIR / ERROR_DIRECTORY (what removing a tree says of a file)
  IsADirectory,   // EISDIR / ERROR_ACCESS_DENIED (what removing a file says of a directory)
  Locked,         // EWOULDBLOCK / ERROR_LOCK_VIOLATION (a lock another run holds)
};
std::error_code fileFaultError(FileFault fault);
// Whether a failed file operation may pass when asked again shortly: another program holds the file for a
// moment (a virus scanner, the search indexer, a sync client): a sharing or lock violation, and on Windows
// access denied (a file in use or pending deletion) and a folder not yet empty after its last entry went.
bool isTransientHold(const std::error_code& error);
// Whether a failed file operation says that nothing is at the path (or at a folder on the way to it), as
// opposed to a path the system cannot look at.
bool isNotFound(const std::error_code& error);

// ---- File work, done through FileSystem (below) so that tests can inject faults. ----

// A file that another program holds open so that it can be neither moved nor deleted.
struct HeldFile {
  std::error_code error;  // the system's sharing error
  fs::path path;          // the file itself, below the path asked about
  // Who holds it, where the system can say (Windows' Restart Manager); empty otherwise.
  std::string program;
  std::uint32_t processId = 0;
};

// What a path names. A link is a symbolic link or, on Windows, a junction: a name that points elsewhere.
// Missing also stands for a path the system does not let us look at.
enum class PathKind { Missing, File, Directory, Link, Other };

enum class WriteMode {
  Replace,  // creates the file, or empties the one that is there
  // The same, for a file that will be flushed before it is closed: its data starts going to the disk while
  // it is written (Linux), so that the flush has little left to wait for.
  ReplaceThenFlush,
  // Creates the file, refusing (AlreadyExists) when anything is at that name, a link included: a name that
  // only this run may write to. Written as ReplaceThenFlush is.
  CreateNewThenFlush,
  // Creates the file, or writes after what is there: every write lands at the end, also when other
  // processes append to the same file (a log).
  Append,
};

// Who a file, folder or link is, whatever its name: it keeps this through a rename on its volume.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// An exclusive lock on a file, let go when this is destroyed, or by the system when the process ends however
// it ends. The file is removed as the lock goes.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// A file open for reading. Others may read, write, rename or delete it meanwhile.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads n bytes at offset, fewer only where the file ends.
  virtual std::error_code readAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t& got) = 0;
  virtual std::error_code size(std::uint64_t& bytes) = 0;
  // Reads the next n bytes from a position of its own (readAt does not move it); got is less than n only
  // where the file ends.
  std::error_code read(void* buffer, std::size_t n, std::size_t& got) {
    const std::error_code error = readAt(position_, buffer, n, got);
    position_ += got;
    return error;
  }

 private:
  std::uint64_t position_ = 0;
};

// A file open for writing, unbuffered. Others may read, write, rename or delete it meanwhile.
class WritableFile {
 public:
  // Closes the file if close() was not called; a failure then goes unreported.
  virtual ~WritableFile() = default;
  // Writes all of bytes after what was written before.
  virtual std::error_code write(std::string_view bytes) = 0;
  // Hands everything written to the disk (fsync / FlushFileBuffers).
  virtual std::error_code flush() = 0;
  // Closes the file, reporting what the close reports; later calls do nothing.
  virtual std::error_code close() = 0;
};

// ---- Questions a test may answer differently: the seam proper. ----

enum class RegistryHive { LocalMachine, CurrentUser };
// Native is KEY_READ (the program's own 64-bit view); Wow64_32 adds KEY_WOW64_32KEY.
enum class RegistryView { Native, Wow64_32 };

struct FontFile {
  fs::path path;
  int faceIndex = 0;
};

// How the user has the desktop look: dark or light apps, and the accent colour (0xRRGGBB) where the system
// has one.
struct SystemLook {
  bool dark = false;
  std::optional<std::uint32_t> accent;
};

// The seam is four interfaces by job, so that a function names the part of the system it uses and a test
// fakes only that part. Platform (below) is all four at once: the real system, and a fake that answers
// everything.

// Files and folders. Errors are the system's own codes (errno, Win32), for errorText.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when the path names an existing file or directory, links followed. A question of detection: the
  // fake answers it from its own list, while file work below goes to the disk.
  virtual bool pathExists(const fs::path& path) = 0;
  // What is at path itself: a link is Link, whatever it points to.
  virtual PathKind pathKind(const fs::path& path) = 0;
  // What path leads to, links followed: a link pointing nowhere is Missing.
  virtual PathKind targetKind(const fs::path& path) = 0;
  // Who is at path itself (a link: the link); absent when nothing is there or the system will not say.
  virtual std::optional<FileId> fileId(const fs::path& path) = 0;
  // Whether what is at path itself (a link: the link) belongs to this user: on Windows also to the
  // Administrators group or the system, which own what an elevated run makes. What another user made in a
  // folder they may only add to is not.
  virtual bool ownedByThisUser(const fs::path& path) = 0;
  // Opens an existing file for reading without waiting for a writer (a FIFO does not block); a directory is
  // refused.
  virtual std::unique_ptr<ReadableFile> openFileForReading(const fs::path& path, std::error_code& error) = 0;
  virtual std::unique_ptr<WritableFile> openFileForWriting(const fs::path& path, WriteMode mode,
                                                           std::error_code& error) = 0;
  // The whole content of a regular file, as the free readWholeFile (above) reads it.
  virtual std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit);
  // The same, for a file read at will and kept: mapped where the system maps it (mapWholeFile above), else
  // read whole.
  virtual std::shared_ptr<const FileView> viewWholeFile(const fs::path& path, std::size_t limit);
  // Creates dir with all missing parents; an existing directory is fine.
  virtual std::error_code createDirectories(const fs::path& dir) = 0;
  // Makes dir, whose parent is there, refusing (AlreadyExists) when anything is at that name, a link
  // included: a folder that only this run writes into.
  virtual std::error_code createNewDirectory(const fs::path& dir) = 0;
  // Makes dir and its parents as the free createPrivateDirectories (above) does.
  virtual Status createPrivateDirectories(const fs::path& dir);
  // Removes a directory with everything in it, refusing a path that is not a directory. A link (or junction)
  // of that name, or inside, is removed itself, nothing it points to is touched (on Windows a link of that
  // name must be a directory link). Read-only files do not stop it.
  virtual std::error_code removeDirectoryTree(const fs::path& dir) = 0;
  // Removes a file (or a link itself), refusing a directory.
  virtual std::error_code removeFile(const fs::path& file) = 0;
  // Renames a file, a directory or a link (the link itself) on one volume; refused when `to` exists. On
  // Windows the rename is on the disk when this returns; elsewhere flushDirectory makes it so.
  virtual std::error_code renamePath(const fs::path& from, const fs::path& to) = 0;
  // The names in a directory (not "." and ".."), in no particular order.
  virtual std::error_code listDirectory(const fs::path& dir, std::vector<fs::path>& names) = 0;
  // Hands the names in dir (created, renamed, removed) to the disk: fsync of the directory on POSIX; nothing
  // on Windows, whose renames write through.
  virtual std::error_code flushDirectory(const fs::path& dir) = 0;
  // Hands everything written below dir to the disk, files and names: Linux flushes the file system that
  // holds dir in one go (syncfs), Windows each file (it has no unprivileged flush of a volume).
  virtual std::error_code flushTree(const fs::path& dir) = 0;
  // The first file at path or below the folder at path that another program holds open in a way that forbids
  // moving or deleting it (Windows: opened without FILE_SHARE_DELETE, or loaded as a DLL). Windows refuses to
  // move such a folder, Wine does not, so the question is asked first. Elsewhere nothing holds a file so.
  virtual std::optional<HeldFile> findHeldFile(const fs::path& path) = 0;
  // The bytes this user may still write on the volume that holds path, or would hold it: a path not there
  // yet is measured at its nearest existing parent.
  virtual std::error_code freeSpace(const fs::path& path, std::uint64_t& bytes) = 0;
  // Locks the file at path for this run alone, making it when missing, without waiting: a lock that another
  // run (this process or another) holds fails with fileFaultError(FileFault::Locked). Never follows a link
  // at path and never blocks on what is there.
  virtual std::unique_ptr<FileLock> lockFile(const fs::path& path, std::error_code& error) = 0;
  // The user's temporary directory (GetTempPathW on Windows; the user's cache directory on Linux, which
  // unlike /tmp no other user can write to).
  virtual fs::path temporaryDirectory() = 0;
};

// The registry, the environment, processes and known folders.
class System {
 public:
  virtual ~System() = default;

  // The RoamingAppData known folder; absent when the system cannot say.
  virtual std::optional<fs::path> roamingAppData() = 0;
  // The ProgramData known folder, where SketchUp keeps the Plugins folders it loads for every user; absent
  // when the system cannot say.
  virtual std::optional<fs::path> programData() = 0;
  // Whether this process may change what belongs to every user: on Windows an elevated administrator; in a
  // Wine prefix always, as Wine runs every program as an administrator.
  virtual bool isAdministrator() = 0;
  // The folder the installer's log goes in: %LOCALAPPDATA%\Vexto on Windows, on Linux
  // ${XDG_STATE_HOME:-~/.local/state}/vexto-installer; absent when the system cannot say.
  virtual std::optional<fs::path> logDirectory() = 0;
  // Absent when unset or when the value is not valid Unicode.
  virtual std::optional<std::string> environmentVariable(std::string_view name) = 0;
  // REG_SZ, REG_EXPAND_SZ (unexpanded) and REG_MULTI_SZ (NULs as line feeds) as text, trailing NULs
  // removed; anything else, or any failure, is absent. An empty valueName is the key's default value.
  virtual std::optional<std::string> readRegistryString(RegistryHive hive, RegistryView view,
                                                        std::string_view keyPath,
                                                        std::string_view valueName) = 0;
  // False only when the key is known to be missing, so that every read below it would fail too: a system
  // where each read is a request to another process is spared them. True when it cannot tell cheaply.
  virtual bool registryKeyMayExist(RegistryHive hive, RegistryView view, std::string_view keyPath) = 0;
  // A Windows path text (as registry values and ProgramFiles hold it) as a path of this system: itself on
  // Windows, the file it maps to through the Wine prefix's drives on Linux.
  virtual fs::path windowsPath(std::string_view text) = 0;
  // The system's task listing filtered by image name: tasklist's standard output on Windows; on Linux one
  // line per process whose name is exactly imageName. Absent when the listing cannot be had.
  virtual std::optional<std::string> processListing(std::string_view imageName) = 0;
  // The current user's proxy settings as the system keeps them.
  virtual SystemProxy& systemProxy() = 0;
  // Ends the process now with status, lastWords and a line feed written to standard error first: no static
  // destructors and no library cleanup, which a worker still running may be inside. A fake may throw instead.
  [[noreturn]] virtual void endProcess(int status, std::string_view lastWords);
};

// What the user sees outside the window: the folder picker, the file manager, the browser, the fonts.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Folder picker with the given title; absent when cancelled or when no picker is available.
  virtual std::optional<fs::path> pickFolder(std::string_view title) = 0;
  // The window that owns the pickers from now on (an HWND on Windows, an X window id on Linux; 0: none), so
  // that a picker stays in front of it and is not lost behind the window it blocks.
  virtual void setDialogOwner(std::uintptr_t window) { (void)window; }
  // Opens a folder in the file manager (a file with the program the system has for it) / a URL in the
  // browser, detached; failures are ignored.
  virtual void openFolder(const fs::path& folder) = 0;
  virtual void openUrl(std::string_view url) = 0;
  // Font files to try, in order, for Chinese text.
  virtual std::vector<FontFile> cjkFontCandidates() = 0;
  // Font files to try, in order, for Latin text: the system's own UI font.
  virtual std::vector<FontFile> uiFontCandidates() { return {}; }
  // Windows: the apps' light or dark setting and the accent colour. Linux: GTK's dark preference; no accent.
  virtual SystemLook systemLook() { return {}; }
};

// Threads, pauses and clocks: the same on every system, so not pure; here so that a test can stop time or
// refuse a thread, and what is above the seam never reaches past it.
class Threads {
 public:
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  // Waits for every thread still running: whatever they use must outlive them.
  virtual ~Threads();

  // Runs work on a new thread and returns at once; false when the system refuses to make one (std::thread
  // everywhere; a fake overrides it only to refuse or to delay a thread's end). The thread is kept, so that
  // the program can wait for it before it ends: a process that ends while one of its threads is still
  // exiting can crash on Windows (Wine faulted so, after a successful install).
  virtual bool startThread(std::function<void()> work);
  // Waits until every thread that startThread made, including those started meanwhile, has ended: not only
  // returned from its work but gone. With a bound, gives up after it; true when all have ended.
  virtual bool joinThreads(std::optional<std::chrono::milliseconds> bound = std::nullopt);
  // The monotonic clock and a pause on it, for every wait of the program (back-off, retries, polling a lock)
  // and the time ceilings. A fake overrides them so that tests do not wait.
  virtual std::chrono::steady_clock::time_point now();
  virtual void sleepFor(std::chrono::milliseconds duration);
  // The wall clock (std::chrono::system_clock).
  virtual std::chrono::system_clock::time_point wallClock();

 private:
  struct Started {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> returned;  // its work has returned; only its exit is left
  };
  // The threads started and not yet joined; those whose work has returned are joined at the next start.
  std::vector<Started> started_;
  std::mutex mutex_;
};

// The whole seam. The four parts share no member, so a Platform (or a class made from it) stands in for any
// one of them.
class Platform : public FileSystem, public System, public Desktop, public Threads {};

// The real implementation for the system the program was built for.
Platform& systemPlatform();

}  // namespace vexto::platform
