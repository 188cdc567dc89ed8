/*
 * Downloads a small text over HTTP and returns it, or an error whose kind tells the caller what
 * went wrong. The address is judged before any request, then httpGet feeds the body to a callback
 * that enforces the byte limit as pieces arrive. The outcome is read from the most specific cause
 * to the most general, so the order of the checks decides which message the user sees.
 */
#include "api/signature_fetch.h"

#include "api/http.h"

namespace vexto::api {

Result<std::string> fetchSignatureFile(platform::System& system, platform::Threads& threads,
                                       std::string_view url, std::size_t maxBytes) {
  if (!secureServiceAllows(url, url))
    return Error{"签名地址必须使用 HTTPS：" + std::string(url), ErrorKind::Unsafe};
  std::string body;
  bool tooLong = false;
  const HttpOutcome outcome = httpGet(system, threads, url, PRODUCT_HTTP_SETTINGS, UrlRule::SecureService, {},
                                      [&](const HttpHead& head, std::string_view piece) {
                                        // The body of another status is dropped, so a long 404
                                        // page still ends as NotFound rather than as too long.
                                        if (head.status != 200) return true;
                                        // The body never grows past maxBytes, so this subtraction
                                        // cannot wrap; with 90 of 100 bytes held, a piece of 10
                                        // fits and one of 11 stops the transfer.
                                        if (piece.size() > maxBytes - body.size()) {
                                          tooLong = true;
                                          return false;
                                        }
                                        body.append(piece);
                                        return true;
                                      });
  if (outcome.failure == HttpFailure::ProxyLogin || (outcome.headArrived && outcome.status == 407))
    return Error{std::string(PROXY_LOGIN_REQUIRED), ErrorKind::Network};
  // Tested before outcome.failed, so an oversized body is told as Damaged and not as a network
  // failure.
  if (tooLong)
    return Error{std::string(url) + " 超过 " + std::to_string(maxBytes) + " 字节，不是签名文件",
                 ErrorKind::Damaged};
  if (!outcome.headArrived || outcome.failed)
    return Error{"无法下载 " + std::string(url) + "：" + outcome.error, ErrorKind::Network};
  if (outcome.status == 404) return Error{"服务器没有提供签名文件 " + std::string(url), ErrorKind::NotFound};
  if (outcome.status != 200)
    return Error{"无法下载 " + std::string(url) + "：HTTP " + std::to_string(outcome.status),
                 ErrorKind::Network};
  return body;
}

}  // namespace vexto::api
