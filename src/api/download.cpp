#include "api/download.h"

#include <optional>
#include <string>

#include "api/download_internal.h"
#include "api/http.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::api {

Result<std::uint64_t> downloadPackageWith(const HttpSettings& settings, std::string_view url,
                                          const std::filesystem::path& destination, std::uint64_t maxBytes,
                                          const std::function<void(std::uint64_t)>& onProgress) {
  platform::Platform& system = platform::systemPlatform();
  std::unique_ptr<platform::WritableFile> file;
  std::optional<std::string> createError;
  std::optional<std::string> writeError;
  std::uint64_t received = 0;
  bool overLimit = false;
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
        if (piece.size() > maxBytes - received) {
          // A wrong or hostile answer must not fill the disk: what arrived is counted, not written.
          received += piece.size();
          overLimit = true;
          onProgress(received);
          return false;
        }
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
  if (overLimit) return received;
  if (outcome.failed) return Error{"下载中断：" + outcome.error};
  // An empty body still makes an (empty) file.
  if (!file && !openFile())
    return Error{"无法写入临时文件 " + platform::pathToText(destination) + "：" + *createError};
  if (const std::error_code error = file->flush()) return Error{"落盘失败：" + platform::errorText(error)};
  (void)file->close();
  return received;
}

Result<std::uint64_t> downloadPackage(std::string_view url, const std::filesystem::path& destination,
                                      std::uint64_t maxBytes,
                                      const std::function<void(std::uint64_t)>& onProgress) {
  return downloadPackageWith(PRODUCT_HTTP_SETTINGS, url, destination, maxBytes, onProgress);
}

std::string downloadProgressText(std::string_view version, std::uint64_t received, std::uint64_t total) {
  return "正在下载 Vexto " + std::string(version) + "… " + text::formatByteSize(received) + " / " +
         text::formatByteSize(total);
}

}  // namespace vexto::api
