#pragma once
// Downloading the package into a file, and the progress line shown meanwhile.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::api {

// How the destination file comes to be.
enum class DestinationMode {
  Replace,    // made, or emptied when something is there
  CreateNew,  // a name of the caller's own: refused when anything is there already
};

// Ends a download from another thread: once stop() has returned, the download makes its file no more, not
// even to start over, and ends at its next piece or try with DOWNLOAD_STOPPED. What stop() runs (the file's
// removal) and the making of the file exclude each other.
class DownloadStop {
 public:
  // Runs make unless stopped; false when it was stopped and make did not run.
  bool unlessStopped(const std::function<void()>& make);
  // Stops the download, then runs then (may be empty) before any file can be made again.
  void stop(const std::function<void()>& then);
  // Reads the flag without waiting for a stop() in progress.
  bool stopped() const { return stopped_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
};

// The message of a download that was stopped.
inline constexpr std::string_view DOWNLOAD_STOPPED = "下载已取消";

// Streams url's body into destination; onProgress gets the running byte count after each piece written.
// A transfer that breaks off is continued from where it stopped when the server serves byte ranges, or
// asked for again from the start after a failure that may pass (the count then goes back); tries without
// progress are bounded, and so is the whole download's time (downloadTimeCeiling).
// The transfer stops as soon as more than maxBytes have arrived: the count returned (and reported) is then
// what arrived, more than maxBytes, and the piece that crossed the line is not written.
// stop, when given, can end the download from another thread (see DownloadStop).
Result<std::uint64_t> downloadPackage(platform::FileSystem& files, platform::System& system,
                                      platform::Threads& threads, std::string_view url,
                                      const std::filesystem::path& destination, DestinationMode mode,
                                      std::uint64_t maxBytes,
                                      const std::function<void(std::uint64_t)>& onProgress,
                                      DownloadStop* stop = nullptr);
std::string downloadProgressText(std::string_view version, std::uint64_t received, std::uint64_t total);

// Tries in a row that bring no new byte before the download gives up.
inline constexpr int MAX_TRIES_WITHOUT_PROGRESS = 3;
// The time a whole download may take, tries and pauses included: half an hour, and more for a large package
// on a slow link (one more second per 32 KiB).
std::chrono::seconds downloadTimeCeiling(std::uint64_t size);

}  // namespace vexto::api
