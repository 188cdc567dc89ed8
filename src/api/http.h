#pragma once
// One HTTP exchange with the settings every request of the program shares. Internal to the api module;
// tests reach the time limits through HttpSettings, which the product never changes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/system_proxy.h"

namespace vexto::api {

inline constexpr const char* USER_AGENT = "VextoInstaller/" VEXTO_VERSION;
inline constexpr long MAX_REDIRECTS = 10;
// The receive buffer: one block per download, so memory use does not grow with the package.
inline constexpr long DOWNLOAD_BUFFER_SIZE = 262144;

struct HttpSettings {
  std::chrono::milliseconds timeout{120000};        // the whole exchange, body included
  std::chrono::milliseconds connectTimeout{15000};  // opening the connection
  // The system's proxy settings; null: the system's own. (The environment is always the real one: libcurl
  // reads its proxy variables itself.)
  platform::SystemProxy* systemProxy = nullptr;
};
inline constexpr HttpSettings PRODUCT_HTTP_SETTINGS{};

// Why an exchange did not complete, as far as a retry cares.
enum class HttpFailure {
  None,
  ConnectFailed,   // refused or unreachable
  ConnectTimeout,  // no connection within the connect limit
  Reset,           // the connection broke while sending or receiving
  ClosedEarly,     // the server closed before the end it announced, or sent nothing at all
  TimedOut,        // the exchange's own limit, with the connection up
  Stopped,         // the body callback stopped the transfer
  ProxyLogin,      // the proxy wants a login it was not given (HTTP 407): final until the user acts
  Other,           // name resolution, TLS, malformed URL, redirects, …: asking again will not help
};

// The final response's head, as the body callback sees it before the first piece.
struct HttpHead {
  long status = 0;
  bool acceptsRanges = false;  // Accept-Ranges: bytes
  std::string contentRange;    // the Content-Range value, empty when none
  bool encoded = false;        // a content coding (gzip) that the count of bytes kept does not match
  std::string etag;            // the ETag value as sent (quotes, W/ included), empty when none
  std::string lastModified;    // the Last-Modified value, empty when none
};

struct HttpOutcome {
  bool headArrived = false;  // the final response's head came in (after any redirects)
  long status = 0;           // its status code when headArrived
  HttpHead head;             // the whole head when headArrived
  bool failed = false;       // the exchange did not complete
  HttpFailure failure = HttpFailure::None;
  std::string error;  // a description for people (in Chinese, the library's detail kept) when failed
};

// Which addresses an exchange may reach: its URL and every redirect it follows.
enum class UrlRule {
  // http or https. The package download: what it fetches is checked against the digest that came from
  // the version service over HTTPS, so the way it travels need not be trusted.
  HttpOrHttps,
  // The version service, whose answer names the code that will run: https only, and plain http only from a
  // loopback start to a loopback address (development and tests). A redirect elsewhere ends the exchange
  // without a response.
  SecureService,
};

// Starts the HTTP library, which the first exchange does otherwise: on Windows that loads the DLLs of its
// TLS. Any thread, any number of times.
void prepareHttp();

// What part of the body to ask for: from byte `from` on when it is above 0, and then only while the
// resource is still the one `ifRange` names (an ETag or a Last-Modified date); otherwise the server sends
// the whole new body with 200.
struct RangeRequest {
  std::uint64_t from = 0;
  std::string ifRange;
};

// GET url. onBody receives each piece of the final response's body (gzip undone); returning false stops
// the transfer, which then fails. The head is known (outcome.head / onBody's argument) before any piece
// arrives. The system answers the environment (proxy variables, CA bundle). Credentials in a proxy URL are
// offered in whatever scheme the proxy asks for; a proxy of the system's own settings gets the logged-on
// user's where the TLS library can give them (Windows' SSPI).
HttpOutcome httpGet(platform::System& system, platform::Threads& threads, std::string_view url,
                    const HttpSettings& settings, UrlRule rule, const RangeRequest& range,
                    const std::function<bool(const HttpHead& head, std::string_view piece)>& onBody);

// What a proxy that wants a login (HTTP 407) makes both the query and the download say.
inline constexpr std::string_view PROXY_LOGIN_REQUIRED =
    "代理服务器要求登录（HTTP 407）：请在 https_proxy 中写上用户名和密码（http://用户名:密码@代理:端口），"
    "或联系网络管理员。";

// Whether a redirect from an exchange that began at start may go to target under SecureService.
bool secureServiceAllows(std::string_view start, std::string_view target);

// What the network library reports, said for people: code is the library's result code, detail its own
// text (kept where it names what no table can), host and port where it tried to go.
struct FailureFacts {
  int code = 0;
  std::string detail;
  std::string host;
  int port = 0;
  bool connected = false;          // the connection had been made when it failed
  std::int64_t bytesMissing = -1;  // for a body cut short: how many of the announced bytes never came
  long timeoutSeconds = 0;
  long proxyStatus = 0;  // a proxy's refusal of the tunnel (HTTP status), 0 when none
  int osError = 0;       // the socket's error code (errno, or WSA… on Windows), 0 when none
};
std::string describeFailure(const FailureFacts& facts);
// The peer reset the connection: its socket error where curl kept it, else its words.
bool wasReset(int osError, std::string_view detail);

}  // namespace vexto::api
