#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "api/proxy.h"
#include "api/url.h"
#include "platform/platform.h"
#include "platform/text.h"

#ifdef VEXTO_CURL_OPENSSL
#include <openssl/crypto.h>
#endif

namespace vexto::api {

namespace {

using BodyCallback = std::function<bool(const HttpHead&, std::string_view)>;

// An environment variable that is set to something.
std::optional<std::string> environment(platform::System& system, const char* name) {
  auto value = system.environmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The CA bundle a user points at, as the curl tool reads it: behind TLS-inspecting company proxies this is
// how their own CA gets trusted. libcurl itself ignores these variables.
std::optional<std::string> caBundleFromEnvironment(platform::System& system) {
  if (auto bundle = environment(system, "CURL_CA_BUNDLE")) return bundle;
  return environment(system, "SSL_CERT_FILE");
}

struct Transfer {
  CURL* curl = nullptr;
  const BodyCallback* onBody = nullptr;
  bool headArrived = false;
  bool sawLocation = false;
  bool stopped = false;  // the body callback said stop
  std::string location;
  std::optional<std::string> redirect;  // the Location of a redirect, which ends this hop
  HttpHead head;                        // of the response whose head is being read, then the final one
};

std::string headerValue(std::string_view line, std::size_t nameLength) {
  return std::string(text::trimWhiteSpace(line.substr(nameLength)));
}

// Tells the final response's head from those of redirects that curl follows.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (text::startsWithNoCase(line, "http/")) {
    transfer.sawLocation = false;
    transfer.head = HttpHead{};
  } else if (text::startsWithNoCase(line, "accept-ranges:")) {
    transfer.head.acceptsRanges = text::toLowerAscii(headerValue(line, 14)) == "bytes";
  } else if (text::startsWithNoCase(line, "content-range:")) {
    transfer.head.contentRange = headerValue(line, 14);
  } else if (text::startsWithNoCase(line, "content-encoding:")) {
    const std::string value = text::toLowerAscii(headerValue(line, 17));
    transfer.head.encoded = !value.empty() && value != "identity";
  } else if (text::startsWithNoCase(line, "etag:")) {
    transfer.head.etag = headerValue(line, 5);
  } else if (text::startsWithNoCase(line, "last-modified:")) {
    transfer.head.lastModified = headerValue(line, 14);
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
      transfer.head.status = code;
    }
  }
  return size * count;
}

size_t onBodyPiece(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!transfer.headArrived) {  // a server that sends a body without a proper head end
    transfer.headArrived = true;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.head.status);
  }
  try {
    if (!(*transfer.onBody)(transfer.head, std::string_view(data, bytes))) {
      transfer.stopped = true;
      return 0;
    }
  } catch (...) {  // nothing may unwind through curl
    transfer.stopped = true;
    return 0;
  }
  return bytes;
}

struct Hop {
  HttpOutcome outcome;
  std::optional<std::string> redirect;
};

HttpFailure failureOf(CURLcode code, bool connected, bool stopped, int osError, std::string_view detail) {
  if (stopped) return HttpFailure::Stopped;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? HttpFailure::TimedOut : HttpFailure::ConnectTimeout;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return HttpFailure::Reset;
    case CURLE_SSL_CONNECT_ERROR:
      // A server going down or restarting resets handshakes too; a refusal of the handshake itself (an
      // alert, a protocol mismatch) stays final.
      return wasReset(osError, detail) ? HttpFailure::Reset : HttpFailure::Other;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return HttpFailure::ClosedEarly;
    default:
      return HttpFailure::Other;
  }
}

// curl names the address it failed to reach ("Failed to connect to HOST port N …"), which is the proxy's
// when one is in the way.
void readConnectTarget(std::string_view detail, std::string& host, int& port) {
  constexpr std::string_view lead = "Failed to connect to ";
  const std::size_t at = detail.find(lead);
  if (at == std::string_view::npos) return;
  std::string_view rest = detail.substr(at + lead.size());
  const std::size_t space = rest.find(" port ");
  if (space == std::string_view::npos) return;
  const std::string_view name = rest.substr(0, space);
  rest.remove_prefix(space + 6);
  int number = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && number < 100000)
    number = number * 10 + (rest[digits++] - '0');
  if (name.empty() || digits == 0) return;
  host = std::string(name);
  port = number;
}

// Whether this libcurl can hand a proxy the logged-on user's Windows credentials (SSPI).
bool canUseLogonCredentials() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && (info->features & CURL_VERSION_SSPI) != 0;
}

// One request, redirects not followed.
Hop exchange(platform::System& system, const std::string& urlText, const HttpSettings& settings,
             std::chrono::milliseconds timeout, const ProxyChoice& proxy, const RangeRequest& range,
             const BodyCallback& onBody) {
  Hop hop;
  HttpOutcome& outcome = hop.outcome;
  // A new client for every request: nothing is shared between requests.
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    outcome.failed = true;
    outcome.failure = HttpFailure::Other;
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
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  const std::string rangeText = std::to_string(range.from) + "-";
  if (range.from > 0) {
    // Byte ranges count the bytes as sent: asking for no content coding keeps them the bytes we keep.
    curl_easy_setopt(curl, CURLOPT_RANGE, rangeText.c_str());
    if (!range.ifRange.empty()) {
      // A file changed since its first bytes came must not be spliced: the server then sends it whole.
      headers.reset(curl_slist_append(nullptr, ("If-Range: " + range.ifRange).c_str()));
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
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
  if (proxy.kind == ProxyChoice::Kind::Direct) {
    // Neither a proxy variable nor a default may send this request elsewhere.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  }
  // Credentials written into a proxy URL go in whichever scheme the proxy asks for (Basic, Digest, NTLM,
  // Negotiate); none is sent before the proxy asks.
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  if (proxy.kind == ProxyChoice::Kind::Proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
    if (canUseLogonCredentials()) {
      // The system's proxy, as browsers use it: a company proxy that asks for NTLM or Kerberos gets the
      // logged-on user's credentials (":" tells SSPI to take them from the session).
      curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH,
                       static_cast<unsigned long>(CURLAUTH_NTLM | CURLAUTH_NEGOTIATE));
    }
  }
#ifdef VEXTO_CURL_SCHANNEL
  // Schannel: an unreachable revocation server must not block installs behind restrictive networks.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  const std::optional<std::string> caBundle = caBundleFromEnvironment(system);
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
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.head.status);
  }
  outcome.headArrived = transfer.headArrived;
  if (transfer.headArrived) outcome.head = transfer.head;
  outcome.status = outcome.head.status;
  if (code != CURLE_OK) {
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    FailureFacts facts;
    facts.code = code;
    facts.detail = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    facts.connected = connectTime > 0 || transfer.headArrived;
    if (const std::optional<UrlParts> parts = parseUrl(urlText)) {
      facts.host = parts->host;
      facts.port = parts->port;
    }
    readConnectTarget(facts.detail, facts.host, facts.port);
    long osError = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
    facts.osError = static_cast<int>(osError);
    curl_off_t announced = -1, arrived = 0;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &arrived);
    if (announced >= 0 && announced > arrived) facts.bytesMissing = announced - arrived;
    facts.timeoutSeconds = static_cast<long>((timeout.count() + 999) / 1000);
    long proxyStatus = 0;  // a proxy that answered the tunnel request with a refusal
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (proxyStatus >= 300) facts.proxyStatus = proxyStatus;
    outcome.failed = true;
    if (proxyStatus == 407) {
      outcome.failure = HttpFailure::ProxyLogin;
    } else if (proxyStatus >= 300) {
      outcome.failure = HttpFailure::Other;
    } else {
      outcome.failure = failureOf(code, facts.connected, transfer.stopped, facts.osError, facts.detail);
    }
    outcome.error = describeFailure(facts);
  }
  curl_easy_cleanup(curl);
  return hop;
}

HttpOutcome noResponse(std::string error) {
  HttpOutcome outcome;
  outcome.failed = true;
  outcome.failure = HttpFailure::Other;
  outcome.error = std::move(error);
  return outcome;
}

}  // namespace

// curl_global_init once for the process. curl_global_cleanup is never called: a worker still running may
// be inside curl while the process ends.
void prepareHttp() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef VEXTO_CURL_OPENSSL
    // OpenSSL frees its globals at exit unless told not to, under a worker that may still be in a handshake.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

bool secureServiceAllows(std::string_view start, std::string_view target) {
  const std::optional<UrlParts> to = parseUrl(target);
  // Text that is no URL but says https fails later, as any malformed URL does.
  if (!to) return text::toLowerAscii(target.substr(0, 8)) == "https://";
  if (to->scheme == "https") return true;
  const std::optional<UrlParts> from = parseUrl(start);
  return from && isLoopbackHttp(*from) && isLoopbackHttp(*to);
}

HttpOutcome httpGet(platform::System& system, platform::Threads& threads, std::string_view url,
                    const HttpSettings& settings, UrlRule rule, const RangeRequest& range,
                    const BodyCallback& onBody) {
  prepareHttp();
  const auto deadline = threads.now() + settings.timeout;
  platform::SystemProxy& systemProxy = settings.systemProxy ? *settings.systemProxy : system.systemProxy();

  std::string current(url);
  for (long redirects = 0;; ++redirects) {
    // Each hop makes its own proxy choice: a redirect may lead to a host that the bypass list or the PAC
    // script treats otherwise.
    const ProxyChoice proxy = chooseProxy(current, system, systemProxy);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - threads.now());
    Hop hop = exchange(system, current, settings, std::max(left, std::chrono::milliseconds(1)), proxy, range,
                       onBody);
    if (!hop.redirect) return hop.outcome;
    if (redirects == MAX_REDIRECTS) return noResponse("重定向超过 " + std::to_string(MAX_REDIRECTS) + " 次");
    std::optional<std::string> next = resolveRedirect(current, *hop.redirect);
    if (!next) return noResponse("重定向地址无效（" + *hop.redirect + "）");
    if (rule == UrlRule::SecureService && !secureServiceAllows(url, *next))
      return noResponse("已拒绝重定向到非 HTTPS 地址 " + *next);
    current = std::move(*next);
  }
}

}  // namespace vexto::api
