#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "api/proxy.h"
#include "api/url.h"
#include "platform/platform.h"
#include "platform/text.h"

#ifdef VEXTO_CURL_OPENSSL
#include <openssl/crypto.h>
#endif

namespace vexto::api {

namespace {

// curl_global_init once for the process. curl_global_cleanup is never called: a detached worker may still
// be inside curl while the process ends.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef VEXTO_CURL_OPENSSL
    // OpenSSL frees its globals at exit unless told not to, under a worker that may still be in a handshake.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// An environment variable that is set to something.
std::optional<std::string> environment(const char* name) {
  auto value = platform::systemPlatform().environmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The CA bundle a user points at, as the curl tool reads it: behind TLS-inspecting company proxies this is
// how their own CA gets trusted. libcurl itself ignores these variables.
std::optional<std::string> caBundleFromEnvironment() {
  if (auto bundle = environment("CURL_CA_BUNDLE")) return bundle;
  return environment("SSL_CERT_FILE");
}

struct Transfer {
  CURL* curl = nullptr;
  const std::function<bool(long, std::string_view)>* onBody = nullptr;
  bool headArrived = false;
  bool sawLocation = false;
  std::string location;
  std::optional<std::string> redirect;  // the Location of a redirect, which ends this hop
  long status = 0;
};

// Tells the final response's head from those of redirects that curl follows.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (text::startsWithNoCase(line, "http/")) {
    transfer.sawLocation = false;
  } else if (text::startsWithNoCase(line, "location:")) {
    const std::string_view value = text::trimWhiteSpace(line.substr(9));
    transfer.sawLocation = !value.empty();
    transfer.location = value;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &code);
    const bool informational = code < 200;
    const bool followed = code >= 300 && code < 400 && transfer.sawLocation;
    if (followed) {
      // Redirects are followed here rather than by libcurl, so that each target is checked, and gets its
      // own proxy choice, before anything is sent to it. The redirect's body is not needed.
      transfer.redirect = transfer.location;
      return 0;
    }
    if (!informational) {
      transfer.headArrived = true;
      transfer.status = code;
    }
  }
  return size * count;
}

size_t onBodyPiece(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!transfer.headArrived) {  // a server that sends a body without a proper head end
    transfer.headArrived = true;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.status);
  }
  try {
    if (!(*transfer.onBody)(transfer.status, std::string_view(data, bytes))) return 0;
  } catch (...) {  // nothing may unwind through curl
    return 0;
  }
  return bytes;
}

struct Hop {
  HttpOutcome outcome;
  std::optional<std::string> redirect;
};

// One request, redirects not followed.
Hop exchange(const std::string& urlText, const HttpSettings& settings, std::chrono::milliseconds timeout,
             const ProxyChoice& proxy, const std::function<bool(long, std::string_view)>& onBody) {
  Hop hop;
  HttpOutcome& outcome = hop.outcome;
  // A new client for every request: nothing is shared between requests.
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    outcome.failed = true;
    outcome.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return hop;
  }
  Transfer transfer;
  transfer.curl = curl;
  transfer.onBody = &onBody;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, urlText.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A URL without a scheme is not guessed to be plain http.
  curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, DOWNLOAD_BUFFER_SIZE);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  // A proxy's CONNECT answer is not the server's head: a TLS failure after it is still "no response".
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBodyPiece);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // TLS 1.0 and 1.1 are broken; neither the server nor an https proxy may fall back to them.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (proxy.kind == ProxyChoice::Kind::Direct) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (proxy.kind == ProxyChoice::Kind::Proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
#ifdef VEXTO_CURL_SCHANNEL
  // Schannel: an unreachable revocation server must not block installs behind restrictive networks.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  const std::optional<std::string> caBundle = caBundleFromEnvironment();
  if (caBundle) curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle->c_str());

  const CURLcode code = curl_easy_perform(curl);
  if (transfer.redirect) {
    hop.redirect = std::move(transfer.redirect);
    curl_easy_cleanup(curl);
    return hop;
  }
  if (!transfer.headArrived && code == CURLE_OK) {
    // An answer without a body still has its head.
    transfer.headArrived = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);
  }
  outcome.headArrived = transfer.headArrived;
  outcome.status = transfer.status;
  if (code != CURLE_OK) {
    outcome.failed = true;
    outcome.error = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
  }
  curl_easy_cleanup(curl);
  return hop;
}

HttpOutcome noResponse(std::string error) {
  HttpOutcome outcome;
  outcome.failed = true;
  outcome.error = std::move(error);
  return outcome;
}

}  // namespace

bool secureServiceAllows(std::string_view start, std::string_view target) {
  const std::optional<UrlParts> to = parseUrl(target);
  // Text that is no URL but says https fails later, as any malformed URL does.
  if (!to) return text::toLowerAscii(target.substr(0, 8)) == "https://";
  if (to->scheme == "https") return true;
  const std::optional<UrlParts> from = parseUrl(start);
  return from && isLoopbackHttp(*from) && isLoopbackHttp(*to);
}

HttpOutcome httpGet(std::string_view url, const HttpSettings& settings, UrlRule rule,
                    const std::function<bool(long, std::string_view)>& onBody) {
  initCurlOnce();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + settings.timeout;
  platform::Platform& platform = platform::systemPlatform();
  platform::SystemProxy& systemProxy = settings.systemProxy ? *settings.systemProxy : platform::systemProxy();

  std::string current(url);
  for (long redirects = 0;; ++redirects) {
    // Each hop makes its own proxy choice: a redirect may lead to a host that the bypass list or the PAC
    // script treats otherwise.
    const ProxyChoice proxy = chooseProxy(current, platform, systemProxy);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    Hop hop = exchange(current, settings, std::max(left, std::chrono::milliseconds(1)), proxy, onBody);
    if (!hop.redirect) return hop.outcome;
    if (redirects == MAX_REDIRECTS)
      return noResponse("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed");
    std::optional<std::string> next = resolveRedirect(current, *hop.redirect);
    if (!next) return noResponse("URL rejected: Malformed input to a URL function (" + *hop.redirect + ")");
    if (rule == UrlRule::SecureService && !secureServiceAllows(url, *next))
      return noResponse("已拒绝重定向到非 HTTPS 地址 " + *next);
    current = std::move(*next);
  }
}

}  // namespace vexto::api
