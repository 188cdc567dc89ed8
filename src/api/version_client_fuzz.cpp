// libFuzzer target: any bytes as the version service's answer, the first two (little-endian) as its HTTP
// status and the rest as its body. The answer is either a PackageInfo whose fields obey their rules or one of
// the known messages.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/version_client_internal.h"
#include "platform/text.h"

namespace {

void require(bool holds, const char* what, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "broken rule: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool isKnownMessage(std::string_view message, long status) {
  const std::string code = std::to_string(status);
  for (const std::string& fixed :
       {"服务器响应无法解析（HTTP " + code + "）", std::string("服务器响应缺少 data 字段"),
        std::string("服务器未返回下载地址"), std::string("服务器未返回合法的 sha256，无法校验安装包完整性"),
        std::string("服务器未返回安装包大小"), std::string("当前网络下载过于频繁，请稍后再试。")})
    if (message == fixed) return true;
  // The service's own message, or the status when it gives none.
  constexpr std::string_view REFUSED = "服务器未返回安装包：";
  return message.starts_with(REFUSED) && message.size() > REFUSED.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = data[0] | (data[1] << 8);
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto answer = vexto::api::evaluatePackageInfoAnswer(status, body);
  if (!answer) {
    require(vexto::text::isValidUtf8(answer.error()), "message is not UTF-8", answer.error());
    require(isKnownMessage(answer.error(), status), "unknown message", answer.error());
    if (status == 429)
      require(answer.error() == "当前网络下载过于频繁，请稍后再试。" ||
                  answer.error() == "服务器响应无法解析（HTTP 429）",
              "a 429 not told as such", answer.error());
    return 0;
  }
  require(status == 200, "accepted without status 200");
  const vexto::api::PackageInfo& info = *answer;
  require(info.sha256.size() == 64, "sha256 not 64 characters", info.sha256);
  for (const char c : info.sha256) require(c < 'A' || c > 'Z', "sha256 not lower case", info.sha256);
  require(info.size > 0, "size 0 accepted");
  require(!info.downloadUrl.empty(), "no download address accepted");
  for (const std::string* text :
       {&info.version, &info.fileName, &info.sha256, &info.downloadUrl, &info.notes, &info.signature})
    require(vexto::text::isValidUtf8(*text), "field is not UTF-8", *text);
  return 0;
}
