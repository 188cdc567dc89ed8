#pragma once
// One HTTP exchange with the settings every request of the program shares. Internal to the api module;
// tests reach the time limits through HttpSettings, which the product never changes.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/proxy.h"

namespace vexto::api {

inline constexpr const char* USER_AGENT = "VextoInstaller/" VEXTO_VERSION;
inline constexpr long MAX_REDIRECTS = 10;
// The receive buffer: one block per download, so memory use does not grow with the package.
inline constexpr long DOWNLOAD_BUFFER_SIZE = 262144;

struct HttpSettings {
  std::chrono::milliseconds timeout{120000};        // the whole exchange, body included
  std::chrono::milliseconds connectTimeout{15000};  // opening the connection
  // The system's proxy settings; null: the real ones. (The environment is always the real one: libcurl
  // reads its proxy variables itself.)
  platform::SystemProxy* systemProxy = nullptr;
};
inline constexpr HttpSettings PRODUCT_HTTP_SETTINGS{};

struct HttpOutcome {
  bool headArrived = false;  // the final response's head came in (after any redirects)
  long status = 0;           // its status code when headArrived
  bool failed = false;       // the exchange did not complete
  std::string error;         // the client's description when failed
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

// GET url. onBody receives each piece of the final response's body (gzip undone); returning false stops
// the transfer, which then fails. The status is known (outcome.status / onBody's argument) before any
// piece arrives.
HttpOutcome httpGet(std::string_view url, const HttpSettings& settings, UrlRule rule,
                    const std::function<bool(long status, std::string_view piece)>& onBody);

// Whether a redirect from an exchange that began at start may go to target under SecureService.
bool secureServiceAllows(std::string_view start, std::string_view target);

}  // namespace vexto::api
