#include "api/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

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
  long status = 0;
};

// Tells the final response's head from those of redirects that curl follows.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (text::startsWithNoCase(line, "http/")) {
    transfer.sawLocation = false;
  } else if (text::startsWithNoCase(line, "location:")) {
    transfer.sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &code);
    const bool informational = code < 200;
    const bool followed = code >= 300 && code < 400 && transfer.sawLocation;
    if (!informational && !followed) {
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

}  // namespace

HttpOutcome httpGet(std::string_view url, const HttpSettings& settings,
                    const std::function<bool(long, std::string_view)>& onBody) {
  initCurlOnce();
  HttpOutcome outcome;
  // A new client for every request: nothing is shared between requests.
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    outcome.failed = true;
    outcome.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return outcome;
  }
  Transfer transfer;
  transfer.curl = curl;
  transfer.onBody = &onBody;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const std::string urlText(url);

  curl_easy_setopt(curl, CURLOPT_URL, urlText.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // libcurl before 8.3 follows without limit unless told.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
#ifdef VEXTO_CURL_SCHANNEL
  // Schannel: an unreachable revocation server must not block installs behind restrictive networks.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  const std::optional<std::string> caBundle = caBundleFromEnvironment();
  if (caBundle) curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle->c_str());

  const CURLcode code = curl_easy_perform(curl);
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
    if (code == CURLE_TOO_MANY_REDIRECTS) outcome.headArrived = false;
  }
  curl_easy_cleanup(curl);
  return outcome;
}

}  // namespace vexto::api
