// A failed exchange said for people: the network library's codes and words mapped to Chinese.
#include <curl/curl.h>

#include <string>
#include <system_error>

#include "api/http.h"
#include "platform/text.h"

namespace vexto::api {

namespace {

bool mentions(std::string_view text, std::string_view what) {
  return text::toLowerAscii(text).find(text::toLowerAscii(what)) != std::string::npos;
}

// A socket error code as POSIX (errno) or Windows (WSA…, which is errno + 10000 in the BSD numbering
// Winsock kept) numbers it.
bool socketErrorIs(int code, std::errc posix, int winsock) {
  return code != 0 && (code == static_cast<int>(posix) || code == winsock);
}

// Why a connection could not be made: the socket's error code where curl kept it, else its words.
std::string connectReason(int osError, std::string_view detail) {
  if (socketErrorIs(osError, std::errc::connection_refused, 10061) || mentions(detail, "refused"))
    return "连接被拒绝";
  if (socketErrorIs(osError, std::errc::network_unreachable, 10051) ||
      mentions(detail, "network is unreachable"))
    return "网络不可达";
  if (socketErrorIs(osError, std::errc::host_unreachable, 10065) || mentions(detail, "no route to host") ||
      mentions(detail, "host is unreachable"))
    return "无法到达服务器";
  if (socketErrorIs(osError, std::errc::timed_out, 10060) || mentions(detail, "timed out") ||
      mentions(detail, "timeout"))
    return "连接超时";
  if (mentions(detail, "permission denied") || mentions(detail, "access")) return "连接被系统拒绝";
  return std::string(detail);
}

}  // namespace

bool wasReset(int osError, std::string_view detail) {
  return socketErrorIs(osError, std::errc::connection_reset, 10054) || mentions(detail, "reset");
}

std::string describeFailure(const FailureFacts& facts) {
  std::string where = facts.host;
  if (facts.port > 0) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on ":" + a temporary here when inlined.
    where += ':';
    where += std::to_string(facts.port);
  }
  const std::string& detail = facts.detail;
  if (facts.proxyStatus == 407) return std::string(PROXY_LOGIN_REQUIRED);
  if (facts.proxyStatus > 0)
    return "代理服务器拒绝连接到 " + where + "（HTTP " + std::to_string(facts.proxyStatus) + "）";
  switch (static_cast<CURLcode>(facts.code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "无法连接到 " + where + "（找不到服务器 " + facts.host + "）";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "无法连接到代理服务器（找不到代理服务器：" + detail + "）";
    case CURLE_COULDNT_CONNECT:
      return "无法连接到 " + where + "（" + connectReason(facts.osError, detail) + "）";
    case CURLE_OPERATION_TIMEDOUT:
      if (!facts.connected) return "无法连接到 " + where + "（连接超时）";
      return "服务器 " + where + " 未在 " + std::to_string(facts.timeoutSeconds) + " 秒内传完（传输超时）";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "无法安全连接到 " + where + "（服务器证书无法验证：" + detail + "）";
    case CURLE_SSL_CONNECT_ERROR:
      // Reset in the handshake: the server went away (a restart), not a TLS fault.
      if (wasReset(facts.osError, detail)) return "与 " + where + " 的连接中断（连接被重置）";
      [[fallthrough]];
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return "无法安全连接到 " + where + "（TLS 握手失败：" + detail + "）";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "与 " + where + " 的连接中断（" +
             (wasReset(facts.osError, detail) ? std::string("连接被重置") : detail) + "）";
    case CURLE_PARTIAL_FILE:
      if (facts.bytesMissing > 0)
        return "服务器在传输完成前关闭了连接（还差 " + std::to_string(facts.bytesMissing) + " 字节）";
      return "服务器在传输完成前关闭了连接（" + detail + "）";
    case CURLE_GOT_NOTHING:
      return "服务器 " + where + " 未返回任何数据就关闭了连接";
    case CURLE_URL_MALFORMAT:
      return "地址无效（" + detail + "）";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "不支持的地址（" + detail + "）";
    case CURLE_BAD_CONTENT_ENCODING:
      return "服务器发来的压缩数据已损坏（" + detail + "）";
    case CURLE_WRITE_ERROR:
      return "接收的数据未能保存";
    case CURLE_OUT_OF_MEMORY:
      return "内存不足";
    default:
      return detail;
  }
}

}  // namespace vexto::api
