#include "api/version_client.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "api/http.h"
#include "api/version_client_internal.h"
#include "platform/text.h"

namespace vexto::api {

const char* const DEFAULT_SERVICE_BASE = VEXTO_DEFAULT_SERVICE_BASE;

namespace {

using Json = nlohmann::json;

constexpr std::size_t MAX_BODY_BYTES = 10 * 1024 * 1024;
constexpr std::chrono::milliseconds QUERY_RETRY_PAUSE{1000};
// Deeper documents are refused before parsing: the parser and the value's destructor must not be driven
// into deep recursion by a hostile answer.
constexpr int MAX_JSON_DEPTH = 256;

bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string stringField(const Json& data, const char* key) {
  if (!data.is_object()) return {};
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Only a plain unsigned JSON integer counts; anything else is 0, which is refused.
std::uint64_t sizeField(const Json& data) {
  if (!data.is_object()) return 0;
  const auto it = data.find("size");
  if (it == data.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

std::string httpStatusText(long status) {
  return "HTTP " + std::to_string(status);
}

}  // namespace

std::string serviceBaseUrl(platform::System& system) {
  const std::optional<std::string> value = system.environmentVariable("VEXTO_INSTALLER_API_BASE");
  if (!value || !text::isValidUtf8(*value)) return DEFAULT_SERVICE_BASE;
  const std::string_view trimmed = text::trimWhiteSpace(*value);
  if (trimmed.empty()) return DEFAULT_SERVICE_BASE;
  return std::string(trimmed);
}

std::string packageInfoUrl(std::string_view baseUrl, std::string_view platformName,
                           std::string_view installId) {
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);
  std::string url(baseUrl);
  url += "/api/version/installer-package?platform=";
  url += platformName;
  url += "&installId=";
  url += installId;
  return url;
}

Result<PackageInfo> evaluatePackageInfoAnswer(long status, std::string_view body) {
  // An answer that is not what the service sends is damaged; a refusal that it sends is the network's part.
  const std::string unparsable = "服务器响应无法解析（HTTP " + std::to_string(status) + "）";
  if (nestsTooDeep(body)) return Error{unparsable, ErrorKind::Damaged};
  Json document;
  try {
    document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  } catch (...) {
    return Error{unparsable, ErrorKind::Damaged};
  }
  if (document.is_discarded()) return Error{unparsable, ErrorKind::Damaged};

  if (status == 200 && document.is_object()) {
    const auto success = document.find("success");
    if (success != document.end() && success->is_boolean() && success->get<bool>()) {
      const auto data = document.find("data");
      if (data == document.end()) return Error{"服务器响应缺少 data 字段", ErrorKind::Damaged};
      PackageInfo info;
      info.version = stringField(*data, "version");
      info.fileName = stringField(*data, "fileName");
      info.size = sizeField(*data);
      info.sha256 = text::toLowerAscii(stringField(*data, "sha256"));
      info.downloadUrl = stringField(*data, "downloadUrl");
      info.notes = stringField(*data, "notes");
      info.signature = stringField(*data, "signature");
      if (info.downloadUrl.empty()) return Error{"服务器未返回下载地址", ErrorKind::Damaged};
      if (info.sha256.size() != 64)
        return Error{"服务器未返回合法的 sha256，无法校验安装包完整性", ErrorKind::Damaged};
      if (info.size == 0) return Error{"服务器未返回安装包大小", ErrorKind::Damaged};
      return info;
    }
  }
  if (status == 429) return Error{"当前网络下载过于频繁，请稍后再试。", ErrorKind::Network};
  std::string reason = httpStatusText(status);
  if (document.is_object()) {
    const auto message = document.find("message");
    if (message != document.end() && message->is_string() && !message->get<std::string>().empty())
      reason = message->get<std::string>();
  }
  return Error{"服务器未返回安装包：" + reason, ErrorKind::Network};
}

Result<PackageInfo> fetchPackageInfoWith(platform::System& system, platform::Threads& threads,
                                         const HttpSettings& settings, std::string_view baseUrl,
                                         std::string_view platformName, std::string_view installId) {
  // The answer picks the code that will run: it must not come over a network in the clear.
  const std::string url = packageInfoUrl(baseUrl, platformName, installId);
  if (!secureServiceAllows(url, url))
    return Error{"版本服务地址必须使用 HTTPS：" + std::string(baseUrl), ErrorKind::Unsafe};
  std::string body;
  bool tooLong = false;
  const auto ask = [&] {
    body.clear();
    return httpGet(system, threads, url, settings, UrlRule::SecureService, {},
                   [&](const HttpHead&, std::string_view piece) {
                     if (piece.size() > MAX_BODY_BYTES - body.size()) {
                       tooLong = true;
                       return false;
                     }
                     body.append(piece);
                     return true;
                   });
  };
  HttpOutcome outcome = ask();
  // A connection that could not be made or broke before any answer is asked for once more; an answer,
  // whatever it says, is final.
  const HttpFailure failure = outcome.failure;
  if (!outcome.headArrived &&
      (failure == HttpFailure::ConnectFailed || failure == HttpFailure::ConnectTimeout ||
       failure == HttpFailure::Reset || failure == HttpFailure::ClosedEarly)) {
    threads.sleepFor(QUERY_RETRY_PAUSE);
    outcome = ask();
  }
  // A proxy's demand for a login, as its CONNECT refusal or as the answer, is said as it is: only the user
  // can help it.
  if (outcome.failure == HttpFailure::ProxyLogin || (outcome.headArrived && outcome.status == 407))
    return Error{std::string(PROXY_LOGIN_REQUIRED), ErrorKind::Network};
  if (!outcome.headArrived)
    return Error{"连接服务器失败：" + outcome.error + "\n请检查网络后重试。", ErrorKind::Network};
  if (tooLong) return Error{"读取服务器响应失败：响应正文超过 10 MiB（10485760 字节）", ErrorKind::Damaged};
  if (outcome.failed) return Error{"读取服务器响应失败：" + outcome.error, ErrorKind::Network};
  if (!text::isValidUtf8(body))
    return Error{"读取服务器响应失败：响应正文不是有效的 UTF-8 文本", ErrorKind::Damaged};
  return evaluatePackageInfoAnswer(outcome.status, body);
}

Result<PackageInfo> fetchPackageInfo(platform::System& system, platform::Threads& threads,
                                     std::string_view baseUrl, std::string_view platformName,
                                     std::string_view installId) {
  return fetchPackageInfoWith(system, threads, PRODUCT_HTTP_SETTINGS, baseUrl, platformName, installId);
}

}  // namespace vexto::api
