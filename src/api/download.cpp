#include "api/download.h"

#include <charconv>
#include <optional>
#include <string>

#include "api/download_internal.h"
#include "api/http.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vexto::api {

namespace {

// The destination file. Others may read, write or delete it while it is open.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Creates or empties the file; returns the OS error text on failure.
  std::optional<std::string> create(const std::filesystem::path& path) {
#ifdef _WIN32
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return platform::osErrorText(platform::lastOsError());
#else
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return platform::osErrorText(errno);
#endif
    return std::nullopt;
  }

  std::optional<std::string> write(std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr))
        return platform::osErrorText(platform::lastOsError());
#else
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return platform::osErrorText(errno);
      }
#endif
      bytes.remove_prefix(static_cast<std::size_t>(written));
      written_ += static_cast<std::uint64_t>(written);
    }
#ifdef __linux__
    // Start writing back what has piled up, so that the flush at the end has little left to wait for.
    if (written_ - startedWriteback_ >= WRITEBACK_STEP) {
      ::sync_file_range(fd_, static_cast<off_t>(startedWriteback_),
                        static_cast<off_t>(written_ - startedWriteback_), SYNC_FILE_RANGE_WRITE);
      startedWriteback_ = written_;
    }
#endif
    return std::nullopt;
  }

  std::optional<std::string> flush() {
#ifdef _WIN32
    if (!FlushFileBuffers(handle_)) return platform::osErrorText(platform::lastOsError());
#else
    if (::fsync(fd_) != 0) return platform::osErrorText(errno);
#endif
    return std::nullopt;
  }

  void close() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  static constexpr std::uint64_t WRITEBACK_STEP = 8u << 20;
  std::uint64_t written_ = 0;
  std::uint64_t startedWriteback_ = 0;
};

}  // namespace

Result<std::uint64_t> downloadPackageWith(const HttpSettings& settings, std::string_view url,
                                          const std::filesystem::path& destination,
                                          const std::function<void(std::uint64_t)>& onProgress) {
  OutputFile file;
  bool fileOpen = false;
  std::optional<std::string> createError;
  std::optional<std::string> writeError;
  std::uint64_t received = 0;
  const auto openFile = [&] {
    createError = file.create(destination);
    fileOpen = !createError;
    return fileOpen;
  };

  // Plain http is fine here: the bytes are checked against the digest that came over HTTPS.
  const HttpOutcome outcome =
      httpGet(url, settings, UrlRule::HttpOrHttps, [&](long status, std::string_view piece) {
        if (status != 200) return false;  // judged below; the body is not read
        if (!fileOpen && !openFile()) return false;
        if ((writeError = file.write(piece))) return false;
        received += piece.size();
        onProgress(received);
        return true;
      });

  if (!outcome.headArrived) return Error{"下载失败：" + outcome.error};
  if (outcome.status != 200) return Error{"下载失败：服务器返回 HTTP " + std::to_string(outcome.status)};
  if (createError)
    return Error{"无法写入临时文件 " + platform::pathToText(destination) + "：" + *createError};
  if (writeError) return Error{"写入临时文件失败：" + *writeError};
  if (outcome.failed) return Error{"下载中断：" + outcome.error};
  // An empty body still makes an (empty) file.
  if (!fileOpen && !openFile())
    return Error{"无法写入临时文件 " + platform::pathToText(destination) + "：" + *createError};
  if (const auto flushError = file.flush()) return Error{"落盘失败：" + *flushError};
  file.close();
  return received;
}

Result<std::uint64_t> downloadPackage(std::string_view url, const std::filesystem::path& destination,
                                      const std::function<void(std::uint64_t)>& onProgress) {
  return downloadPackageWith(PRODUCT_HTTP_SETTINGS, url, destination, onProgress);
}

std::string formatByteSize(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1048576;
  char buffer[64];
  const bool mebibytes = bytes >= MIB;
  const double value = static_cast<double>(bytes) / (mebibytes ? static_cast<double>(MIB) : 1024.0);
  // to_chars rounds to nearest, ties to even, the same on every platform.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, mebibytes ? 1 : 0);
  return std::string(buffer, result.ptr) + (mebibytes ? " MB" : " KB");
}

std::string downloadProgressText(std::string_view version, std::uint64_t received, std::uint64_t total) {
  return "正在下载 Vexto " + std::string(version) + "… " + formatByteSize(received) + " / " +
         formatByteSize(total);
}

}  // namespace vexto::api
