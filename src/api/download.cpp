#include "api/download.h"

#include <charconv>
#include <optional>
#include <string>

#include "api/download_internal.h"
#include "api/http.h"
#include "platform/platform.h"

namespace vexto::api {

Result<std::uint64_t> downloadPackageWith(const HttpSettings& settings, std::string_view url,
                                          const std::filesystem::path& destination,
                                          const std::function<void(std::uint64_t)>& onProgress) {
  platform::Platform& system = platform::systemPlatform();
  std::unique_ptr<platform::WritableFile> file;
  std::optional<std::string> createError;
  std::optional<std::string> writeError;
  std::uint64_t received = 0;
  const auto openFile = [&] {
    std::error_code error;
    file = system.openFileForWriting(destination, platform::WriteMode::ReplaceThenFlush, error);
    if (!file) createError = platform::errorText(error);
    return file != nullptr;
  };

  // Plain http is fine here: the bytes are checked against the digest that came over HTTPS.
  const HttpOutcome outcome =
      httpGet(url, settings, UrlRule::HttpOrHttps, [&](long status, std::string_view piece) {
        if (status != 200) return false;  // judged below; the body is not read
        if (!file && !openFile()) return false;
        if (const std::error_code error = file->write(piece)) {
          writeError = platform::errorText(error);
          return false;
        }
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
  if (!file && !openFile())
    return Error{"无法写入临时文件 " + platform::pathToText(destination) + "：" + *createError};
  if (const std::error_code error = file->flush()) return Error{"落盘失败：" + platform::errorText(error)};
  (void)file->close();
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
