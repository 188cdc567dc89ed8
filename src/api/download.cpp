#include "api/download.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "api/download_internal.h"
#include "api/http.h"
#include "platform/text.h"

namespace vexto::api {

namespace {

using namespace std::chrono_literals;

// The first byte a Content-Range names ("bytes 100-199/200"); absent when it names none.
std::optional<std::uint64_t> contentRangeStart(std::string_view value) {
  value = text::trimWhiteSpace(value);
  if (!text::startsWithNoCase(value, "bytes ")) return std::nullopt;
  value = text::trimWhiteSpace(value.substr(6));
  std::uint64_t start = 0;
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
    if (start > (UINT64_MAX - 9) / 10) return std::nullopt;
    start = start * 10 + static_cast<std::uint64_t>(value[digits++] - '0');
  }
  if (digits == 0 || digits >= value.size() || value[digits] != '-') return std::nullopt;
  return start;
}

bool isServerFault(long status) {
  return status >= 500 && status <= 599;
}

// A failure that asking again may get past: a server restarting refuses connections for a moment, and
// resets the ones it had, in the TLS handshake as in the body.
bool passes(HttpFailure failure) {
  return failure == HttpFailure::Reset || failure == HttpFailure::ClosedEarly ||
         failure == HttpFailure::ConnectTimeout || failure == HttpFailure::ConnectFailed;
}

// What names the version of the file an answer began: a strong ETag, else the Last-Modified date. Empty
// when the answer gives neither; a weak ETag may not be used to join byte ranges.
std::string validatorOf(const HttpHead& head) {
  if (!head.etag.empty() && !text::startsWithNoCase(head.etag, "W/")) return head.etag;
  return head.lastModified;
}

// A 206 of another version than the one the file began with (by the kind of validator asked with): a server
// that ignored If-Range.
bool otherVersion(const HttpHead& head, std::string_view validator) {
  if (validator.empty()) return false;
  if (validator.front() == '"') return !head.etag.empty() && head.etag != validator;
  return !head.lastModified.empty() && head.lastModified != validator;
}

// The pause before the next try, when it does not simply go on from new bytes: 1, 2, 4 s as tries keep
// failing.
std::chrono::milliseconds backoff(int pausesBefore) {
  return std::chrono::milliseconds(1000L << std::min(pausesBefore, 2));
}

// One download's file: made on the first byte (or at the end for an empty body), emptied to start over;
// never made again once the download is stopped.
class Destination {
 public:
  Destination(platform::FileSystem& files, const std::filesystem::path& path, DestinationMode mode,
              DownloadStop* stop)
      : files_(files), path_(path), mode_(mode), stop_(stop) {}

  bool opened() const { return file_ != nullptr; }
  // Opens the file, or empties it when it was opened before (the name is ours by then). False without
  // createError: the download was stopped.
  bool openEmpty() {
    if (file_) (void)file_->close();
    file_.reset();
    const platform::WriteMode how = made_ || mode_ == DestinationMode::Replace
                                        ? platform::WriteMode::ReplaceThenFlush
                                        : platform::WriteMode::CreateNewThenFlush;
    std::error_code error;
    const auto open = [&] { file_ = files_.openFileForWriting(path_, how, error); };
    if (!stop_) {
      open();
    } else if (!stop_->unlessStopped(open)) {
      return false;
    }
    if (!file_) {
      createError = error;
      return false;
    }
    made_ = true;
    return true;
  }
  platform::WritableFile& file() { return *file_; }

  std::optional<std::error_code> createError;

 private:
  platform::FileSystem& files_;
  std::filesystem::path path_;
  DestinationMode mode_;
  DownloadStop* stop_;
  std::unique_ptr<platform::WritableFile> file_;
  bool made_ = false;
};

}  // namespace

bool DownloadStop::unlessStopped(const std::function<void()>& make) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  make();
  return true;
}

void DownloadStop::stop(const std::function<void()>& then) {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (then) then();
}

std::chrono::seconds downloadTimeCeiling(std::uint64_t size) {
  constexpr std::uint64_t BYTES_PER_SECOND = 32 * 1024;
  constexpr std::uint64_t MOST = 7 * 24 * 3600;  // no clock arithmetic near overflow for absurd sizes
  return std::chrono::seconds(30 * 60 + std::min(size / BYTES_PER_SECOND, MOST));
}

Result<std::uint64_t> downloadPackageWith(platform::FileSystem& files, platform::System& system,
                                          platform::Threads& threads, const HttpSettings& settings,
                                          std::string_view url, const std::filesystem::path& destination,
                                          DestinationMode mode, std::uint64_t maxBytes,
                                          const std::function<void(std::uint64_t)>& onProgress,
                                          DownloadStop* stop) {
  Destination file(files, destination, mode, stop);
  std::uint64_t received = 0;  // bytes in the file
  std::uint64_t mostEver = 0;  // the most the file ever held: a try that passes it made progress
  bool rangesServed = false;   // the last answer offered byte ranges for what we hold
  std::string validator;       // the version of the file that the bytes held belong to
  int triesWithoutProgress = 0;
  int pausesInRow = 0;
  const auto ceiling = threads.now() + downloadTimeCeiling(maxBytes);

  const auto networkError = [](std::string message) { return Error{std::move(message), ErrorKind::Network}; };
  const auto stopped = [stop] { return stop && stop->stopped(); };
  const auto stoppedError = [] { return Error{std::string(DOWNLOAD_STOPPED), ErrorKind::Other}; };
  const auto cannotMake = [&] {
    if (!file.createError) return stoppedError();
    return platform::osError("无法写入临时文件 " + platform::pathToText(destination) + "：",
                             *file.createError, destination);
  };

  for (;;) {
    if (stopped()) return stoppedError();
    const std::uint64_t from = rangesServed ? received : 0;
    const RangeRequest range{from, from > 0 ? validator : std::string()};
    std::optional<std::error_code> writeError;
    bool overLimit = false;
    bool wrongRange = false;
    bool changed = false;
    bool firstPiece = true;
    // Plain http is fine here: the bytes are checked against the digest that came over HTTPS.
    const HttpOutcome outcome =
        httpGet(system, threads, url, settings, UrlRule::HttpOrHttps, range,
                [&](const HttpHead& head, std::string_view piece) {
                  if (stopped()) return false;
                  if (firstPiece) {
                    firstPiece = false;
                    if (head.status == 206 && from > 0) {
                      // Only the continuation asked for, of the same file, is kept; anything else starts
                      // over.
                      if (contentRangeStart(head.contentRange) != from || head.encoded) {
                        wrongRange = true;
                        return false;
                      }
                      if (otherVersion(head, validator)) {
                        changed = true;
                        return false;
                      }
                    } else if (head.status == 200) {
                      // The whole body, whatever was asked (to a range with If-Range: the file changed): what
                      // the file holds goes.
                      if ((received > 0 || file.opened()) && !file.openEmpty()) return false;
                      received = 0;
                      validator = validatorOf(head);
                    } else {
                      return false;  // judged below; the body is not read
                    }
                    // Without a version to name, a continuation could join two versions of the file: start
                    // over.
                    rangesServed =
                        !validator.empty() && (head.status == 206 || (head.acceptsRanges && !head.encoded));
                  }
                  if (piece.size() > maxBytes - received) {
                    // A wrong or hostile answer must not fill the disk: what arrived is counted, not written.
                    received += piece.size();
                    overLimit = true;
                    onProgress(received);
                    return false;
                  }
                  if (!file.opened() && !file.openEmpty()) return false;
                  if (const std::error_code error = file.file().write(piece)) {
                    writeError = error;
                    return false;
                  }
                  received += piece.size();
                  onProgress(received);
                  return true;
                });

    // Stopped: whatever the exchange's end, the file may be gone.
    if (stopped()) return stoppedError();
    if (file.createError) return cannotMake();
    if (writeError)
      return platform::osError("写入临时文件 " + platform::pathToText(destination) + " 失败：", *writeError,
                               destination);
    if (overLimit) return received;

    // Said as the query says it: asking again without a login will not help.
    if (outcome.failure == HttpFailure::ProxyLogin || (outcome.headArrived && outcome.status == 407))
      return networkError(std::string(PROXY_LOGIN_REQUIRED));

    Error last{"", ErrorKind::Network};
    bool again = false;
    if (!outcome.headArrived) {
      last = networkError("下载失败：" + outcome.error);
      again = passes(outcome.failure);
    } else if (wrongRange) {
      last = networkError("下载中断：服务器返回的字节范围不对（" + outcome.head.contentRange + "）");
      rangesServed = false;
      again = true;
    } else if (changed) {
      last = networkError("下载中断：服务器上的安装包在下载途中被替换了");
      rangesServed = false;
      again = true;
    } else if (outcome.status == 416 && from > 0) {
      // What we hold no longer fits what the server has: from the start.
      last = networkError("下载失败：服务器返回 HTTP 416");
      rangesServed = false;
      again = true;
    } else if (outcome.status != 200 && !(outcome.status == 206 && from > 0)) {
      last = networkError("下载失败：服务器返回 HTTP " + std::to_string(outcome.status));
      again = isServerFault(outcome.status);
    } else if (outcome.failed) {
      last = networkError("下载中断：" + outcome.error);
      // A time limit reached while bytes flow is only worth another try where it continues.
      again = passes(outcome.failure) || (outcome.failure == HttpFailure::TimedOut && rangesServed);
    } else {
      // An empty body still makes an (empty) file.
      if (!file.opened() && !file.openEmpty()) return cannotMake();
      if (const std::error_code error = file.file().flush())
        return platform::osError("落盘失败：", error, destination);
      (void)file.file().close();
      return received;
    }
    if (!again) return last;

    const bool progressed = received > mostEver;
    mostEver = std::max(mostEver, received);
    triesWithoutProgress = progressed ? 0 : triesWithoutProgress + 1;
    if (triesWithoutProgress >= MAX_TRIES_WITHOUT_PROGRESS) return last;
    std::chrono::milliseconds pause = 0ms;
    if (progressed && rangesServed) {
      pausesInRow = 0;  // bytes flowed and the next try goes on from them
    } else {
      pause = backoff(pausesInRow++);
    }
    if (threads.now() + pause >= ceiling) return last;
    if (stopped()) return stoppedError();
    if (pause > 0ms) threads.sleepFor(pause);
  }
}

Result<std::uint64_t> downloadPackage(platform::FileSystem& files, platform::System& system,
                                      platform::Threads& threads, std::string_view url,
                                      const std::filesystem::path& destination, DestinationMode mode,
                                      std::uint64_t maxBytes,
                                      const std::function<void(std::uint64_t)>& onProgress,
                                      DownloadStop* stop) {
  return downloadPackageWith(files, system, threads, PRODUCT_HTTP_SETTINGS, url, destination, mode, maxBytes,
                             onProgress, stop);
}

std::string downloadProgressText(std::string_view version, std::uint64_t received, std::uint64_t total) {
  return "正在下载 Vexto " + std::string(version) + "… " + text::formatByteSize(received) + " / " +
         text::formatByteSize(total);
}

}  // namespace vexto::api
