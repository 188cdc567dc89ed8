// POSIX file work: descriptors with errno codes; nothing here follows a link unless it says so.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/posix_io.h"
#include "platform/system_platform.h"

namespace vexto::platform {

namespace {

// Reads errno, which nearly any later call may overwrite, so call it straight after the failure
// and before a close. Where a descriptor has to be closed first, the code is saved beforehand, as
// lockFile does.
std::error_code lastError() {
  return {errno, std::generic_category()};
}

// Any failed stat counts as Missing, one refused for lack of permission included. Link can only
// come out of an lstat, since stat reports what the link leads to. FIFOs, sockets and devices are
// Other.
PathKind kindOf(int statResult, const struct stat& info) {
  if (statResult != 0) return PathKind::Missing;
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  if (S_ISDIR(info.st_mode)) return PathKind::Directory;
  if (S_ISREG(info.st_mode)) return PathKind::File;
  return PathKind::Other;
}

// Owns the descriptor: openFileForReading hands over one that is open, and the destructor closes
// it.
class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }

  // Works by pread, so the descriptor's own position neither matters nor moves, and reads may come
  // in any order. Fewer than n bytes in got, without an error, means the file ended there; after
  // an error got is 0, even if part of the range had been read.
  std::error_code readAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t& got) override {
    const long long count = readFully(fd_, buffer, n, offset);
    got = count < 0 ? 0 : static_cast<std::size_t>(count);
    return count < 0 ? lastError() : std::error_code();
  }
  std::error_code size(std::uint64_t& bytes) override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return lastError();
    bytes = static_cast<std::uint64_t>(info.st_size);
    return {};
  }

 private:
  int fd_;
};

// Writes in sequence to a descriptor it owns. The destructor closes too but drops the result, so a
// caller that must know of a late write error calls close itself; flush has to come before that,
// while the descriptor is still open.
class PosixWritableFile final : public WritableFile {
 public:
  // Early write-back counts its ranges from offset 0, which holds for a file created or truncated
  // just now. An appended file begins at its old end, so the counters would not match its offsets.
  PosixWritableFile(int fd, WriteMode mode)
      : fd_(fd), writeBehind_(mode != WriteMode::Replace && mode != WriteMode::Append) {}
  ~PosixWritableFile() override { close(); }

  // One ::write may take only part of the bytes, so the loop goes on with the rest. After an error
  // the part already written stays in the file and is counted in written_.
  std::error_code write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    if (writeBehind_ && written_ - startedWriteBack_ >= WRITE_BACK_STEP) {
      // Start writing back what has piled up, so that the flush at the end has little left to wait for.
      ::sync_file_range(fd_, static_cast<off_t>(startedWriteBack_),
                        static_cast<off_t>(written_ - startedWriteBack_), SYNC_FILE_RANGE_WRITE);
      // The result of the call above is not looked at: it is only a head start and promises
      // nothing about the data being on disk, which is flush's part.
      startedWriteBack_ = written_;
    }
    return {};
  }
  std::error_code flush() override {
    if (::fsync(fd_) != 0) return lastError();
    return {};
  }
  std::error_code close() override {
    // A second call finds -1 and does nothing. Without that the destructor, after an explicit
    // close, could close a descriptor number that has meanwhile been given to another file.
    if (fd_ < 0) return {};
    const int result = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux all the same; the data is not known to be lost.
    if (result != 0 && errno != EINTR) return lastError();
    return {};
  }

 private:
  // 8 MiB, checked after each write call. With writes of 3 MiB the third brings the total to 9 MiB
  // and starts bytes 0 to 9 MiB; the next start comes at 18 MiB.
  static constexpr std::uint64_t WRITE_BACK_STEP = 8u << 20;
  int fd_;
  bool writeBehind_;
  std::uint64_t written_ = 0;
  // Everything before this offset has already been handed to sync_file_range; it never exceeds
  // written_.
  std::uint64_t startedWriteBack_ = 0;
};

}  // namespace

// Gathers short reads until n bytes are there or the file ends, so a result below n means the end.
// With an offset it uses pread and leaves the file position alone; without one it reads on from
// the position. On failure it returns -1 with errno set, and the caller can't tell how much had
// arrived.
long long readFully(int fd, void* buffer, std::size_t n, std::optional<std::uint64_t> offset) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = offset ? ::pread(fd, bytes + done, n - done, static_cast<off_t>(*offset + done))
                               : ::read(fd, bytes + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

// Gives the whole content, or nothing if the file is not regular, is longer than limit or fails
// while being read. O_NONBLOCK keeps the open from hanging on a FIFO before fstat can turn it
// down. statOut is filled once type and size have passed, even if the reading then fails, and
// describes the file as it was before the read.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit, struct stat* statOut) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info;
  std::optional<std::string> result;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= limit) {
    // Read straight into the string, sized by what fstat says and grown while the file says more.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
      const long long n = readFully(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) break;
      done += static_cast<std::size_t>(n);
      // The buffer is one byte larger than the expected size, so a read that leaves room proves
      // the end was reached. A file of 100 bytes gets a buffer of 101, and 100 < 101 finishes in
      // one round.
      if (done < bytes.size()) {
        bytes.resize(done);
        result = std::move(bytes);
        break;
      }
      // The buffer is full, so the file is longer than fstat said. At limit + 1 bytes it is over
      // the limit and given up; otherwise the buffer grows, from 101 to 101 * 2 + 4096 = 4298, but
      // never past limit + 1.
      if (bytes.size() > limit) break;
      bytes.resize(std::min(limit + 1, bytes.size() * 2 + 4096));
    }
    if (statOut != nullptr) *statOut = info;
  }
  ::close(fd);
  return result;
}

std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit) {
  return readRegularFile(path.native(), limit);
}

namespace {

class MappedView final : public FileView {
 public:
  MappedView(void* start, std::size_t size) : start_(start), size_(size) {}
  ~MappedView() override { ::munmap(start_, size_); }
  // A copy would unmap the same range a second time.
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  std::string_view bytes() const override { return {static_cast<const char*>(start_), size_}; }

 private:
  void* start_;
  std::size_t size_;
};

}  // namespace

// Null for an empty file as well, because mmap refuses a length of 0; a caller that accepts empty
// files has to tell the two apart. The mapping outlives the descriptor, which is therefore closed
// at once, and lasts until the last shared_ptr goes.
std::shared_ptr<const FileView> mapWholeFile(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info;
  void* start = MAP_FAILED;
  std::size_t size = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::size_t>(info.st_size) <= limit) {
    size = static_cast<std::size_t>(info.st_size);
    start = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (start == MAP_FAILED) return nullptr;
  return std::make_shared<const MappedView>(start, size);
}

// All or nothing: an invalid byte, or a two-byte character cut off at the end, gives no text
// instead of a partial one.
std::optional<std::string> decodeCodePage936(std::string_view bytes) {
  const iconv_t convert = ::iconv_open("UTF-8", "CP936");
  if (convert == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(bytes);
  // Room for the worst case: a character of one or two bytes becomes at most three in UTF-8. Four
  // bytes in give a buffer of 16; two Chinese characters use 6 of it, iconv leaves room at 10, and
  // the resize below keeps 16 - 10 = 6.
  std::string out(bytes.size() * 3 + 4, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t left = in.size();
  std::size_t room = out.size();
  const std::size_t done = ::iconv(convert, &from, &left, &to, &room);
  ::iconv_close(convert);
  if (done == static_cast<std::size_t>(-1) || left != 0) return std::nullopt;
  out.resize(out.size() - room);
  return out;
}

std::FILE* openStdioFile(const fs::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

// The codes agree with the two tests below: InUse gives EBUSY, which isTransientHold accepts,
// while NotFound and NotADirectory both satisfy isNotFound. Locked is not a transient hold.
std::error_code fileFaultError(FileFault fault) {
  switch (fault) {
    case FileFault::DiskFull:
      return {ENOSPC, std::generic_category()};
    case FileFault::InUse:
      return {EBUSY, std::generic_category()};
    case FileFault::AccessDenied:
      return {EACCES, std::generic_category()};
    case FileFault::NotFound:
      return {ENOENT, std::generic_category()};
    case FileFault::NotADirectory:
      return {ENOTDIR, std::generic_category()};
    case FileFault::IsADirectory:
      return {EISDIR, std::generic_category()};
    case FileFault::Locked:
      return {EWOULDBLOCK, std::generic_category()};
    case FileFault::AlreadyExists:
      break;
  }
  return {EEXIST, std::generic_category()};
}

bool isTransientHold(const std::error_code& error) {
  return error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

// ENOTDIR belongs here because it is what a path gets when one of its parents is a file: nothing
// can exist at that name.
bool isNotFound(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

PathKind SystemPlatform::pathKind(const fs::path& path) {
  struct stat info {};
  // kindOf takes info by reference, so it sees what lstat has filled in by the time it runs.
  return kindOf(::lstat(path.c_str(), &info), info);
}

// Follows links, unlike pathKind: for a link whose target is gone, pathKind says Link and this
// says Missing.
PathKind SystemPlatform::targetKind(const fs::path& path) {
  struct stat info {};
  return kindOf(::stat(path.c_str(), &info), info);
}

// Device and inode together name a file, since inode numbers repeat across file systems. A link
// gets its own identity, not its target's.
std::optional<FileId> SystemPlatform::fileId(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Compares with the effective user, the one new files are created as. A link is judged by its own
// owner, and a missing path gives false.
bool SystemPlatform::ownedByThisUser(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::unique_ptr<ReadableFile> SystemPlatform::openFileForReading(const fs::path& path,
                                                                 std::error_code& error) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = lastError();
    return nullptr;
  }
  // A directory opens on POSIX; reading it would only fail later with a less useful text.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    error = {EISDIR, std::generic_category()};
    return nullptr;
  }
  error.clear();
  return std::make_unique<PosixReadableFile>(fd);
}

std::unique_ptr<WritableFile> SystemPlatform::openFileForWriting(const fs::path& path, WriteMode mode,
                                                                 std::error_code& error) {
  // O_EXCL refuses whatever is at the name, a link included.
  const int how = mode == WriteMode::CreateNewThenFlush ? O_CREAT | O_EXCL
                  : mode == WriteMode::Append           ? O_CREAT | O_APPEND
                                                        : O_CREAT | O_TRUNC;
  // The umask narrows 0666. With O_EXCL an existing name fails with EEXIST; the other modes open
  // the file that is there.
  const int fd = ::open(path.c_str(), O_WRONLY | how | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = lastError();
    return nullptr;
  }
  error.clear();
  return std::make_unique<PosixWritableFile>(fd, mode);
}

std::error_code SystemPlatform::createDirectories(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  return error;
}

// Unlike createDirectories, fails with EEXIST when the name is taken and with ENOENT when the
// parent is missing, so success means this call made the directory.
std::error_code SystemPlatform::createNewDirectory(const fs::path& dir) {
  return ::mkdir(dir.c_str(), 0777) == 0 ? std::error_code() : lastError();
}

std::error_code SystemPlatform::removeDirectoryTree(const fs::path& dir) {
  std::error_code error;
  const auto own = fs::symlink_status(dir, error);
  if (error) return error;
  // A link to a directory is itself removed and the tree it leads to stays untouched.
  if (fs::is_symlink(own)) {
    fs::remove(dir, error);
    return error;
  }
  if (!fs::is_directory(own)) return {ENOTDIR, std::generic_category()};
  fs::remove_all(dir, error);
  return error;
}

std::error_code SystemPlatform::removeFile(const fs::path& file) {
  if (::unlink(file.c_str()) != 0) return lastError();
  return {};
}

// Never replaces what is at the target: the kernel checks and renames in one step and answers
// EEXIST if the name is taken.
std::error_code SystemPlatform::renamePath(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel without the
  // call. Other codes are real answers and go back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return lastError();
  // A file system without the no-replace rename: look first, then rename.
  struct stat info {};
  // lstat, so that even a link leading nowhere counts as taking the name.
  if (::lstat(to.c_str(), &info) == 0) return {EEXIST, std::generic_category()};
  if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
  return {};
}

// Gives bare names, not joined with dir, in whatever order the system returns them. If opendir
// fails, names keeps its old content; if reading fails midway, it holds the entries read so far.
std::error_code SystemPlatform::listDirectory(const fs::path& dir, std::vector<fs::path>& names) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return lastError();
  names.clear();
  // readdir returns null both at the end and on failure; only errno tells them apart, so it has to
  // start at 0.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(std::string(name));
  }
  // Saved before closedir, which may set errno itself.
  const int code = errno;
  ::closedir(stream);
  if (code != 0) return {code, std::generic_category()};
  return {};
}

namespace {

// Runs sync on a descriptor of dir, opened without following a link there.
std::error_code syncDirectory(const fs::path& dir, int (*sync)(int)) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastError();
  const std::error_code error = sync(fd) == 0 ? std::error_code() : lastError();
  ::close(fd);
  return error;
}

}  // namespace

// Makes the directory's entries durable, such as a file just created or renamed in it; the content
// of the files needs a flush of its own.
std::error_code SystemPlatform::flushDirectory(const fs::path& dir) {
  return syncDirectory(dir, ::fsync);
}

std::error_code SystemPlatform::flushTree(const fs::path& dir) {
  // One flush of the whole file system costs far less than one fsync per file of a package.
  return syncDirectory(dir, ::syncfs);
}

std::optional<HeldFile> SystemPlatform::findHeldFile(const fs::path&) {
  return {};
}

std::error_code SystemPlatform::freeSpace(const fs::path& path, std::uint64_t& bytes) {
  struct statvfs info {};
  // statvfs needs a path that exists, while the caller may ask about a folder still to be created.
  if (::statvfs(nearestExisting(*this, path).c_str(), &info) != 0) return lastError();
  // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can fill.
  // 1000 blocks of 4096 bytes give 4096000.
  bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  return {};
}

namespace {

// An open file description lock (F_OFD_SETLK): it belongs to this descriptor, so two runs in one process
// exclude each other as two processes do, and the kernel lets go when the descriptor closes, a kill included.
class PosixFileLock final : public FileLock {
 public:
  // Takes over a descriptor that already holds the lock; the path is kept so that the destructor
  // can remove the file.
  PosixFileLock(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFileLock() override {
    // Removed while still held, and only while the name is still this file: a run that opened it meanwhile
    // finds its file gone from the name once it gets the lock, and starts again.
    struct stat own {
    }, named{};
    if (::fstat(fd_, &own) == 0 && ::lstat(path_.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
        own.st_ino == named.st_ino)
      ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  int fd_;
  fs::path path_;
};

}  // namespace

// Does not wait: a lock held by another run comes back at once as FileFault::Locked. The lock
// lasts as long as the returned object.
std::unique_ptr<FileLock> SystemPlatform::lockFile(const fs::path& path, std::error_code& error) {
  // A few rounds: each lost only to a holder that removed the file as it let go.
  for (int round = 0; round < 8; ++round) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = lastError();
      return nullptr;
    }
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
      error = S_ISREG(own.st_mode) ? lastError() : std::error_code(EINVAL, std::generic_category());
      ::close(fd);
      return nullptr;
    }
    // The zeros matter: l_start and l_len of 0 cover the whole file however long it grows, and
    // F_OFD_SETLK requires l_pid to be 0. A write lock also needs the descriptor open for writing,
    // hence O_RDWR.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int code = errno;
      ::close(fd);
      error = code == EAGAIN || code == EACCES ? fileFaultError(FileFault::Locked)
                                               : std::error_code(code, std::generic_category());
      return nullptr;
    }
    struct stat named {};
    // The lock counts only if the name still leads to the locked file. Say this run opens inode 10
    // and the holder then removes it and lets go: the lock on inode 10 succeeds, but another run
    // can create inode 11 under the name and lock that, and both would believe they were alone.
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino) {
      error.clear();
      return std::make_unique<PosixFileLock>(fd, path);
    }
    ::close(fd);
  }
  // Eight rounds lost in a row mean others keep taking the lock, so it is reported as held.
  error = fileFaultError(FileFault::Locked);
  return nullptr;
}

}  // namespace vexto::platform
