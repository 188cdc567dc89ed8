#pragma once
// Which proxy carries one request. The proxy variables of the environment win, as in curl; when none is
// set, the system's own settings apply (Windows' per-user settings; other systems keep none, so there the
// environment stays the only source).

#include <optional>
#include <string>
#include <string_view>

#include "api/url.h"
#include "platform/platform.h"
#include "platform/system_proxy.h"

namespace vexto::api {

struct ProxyChoice {
  enum class Kind {
    Environment,  // libcurl reads the proxy variables itself
    Direct,
    Proxy,  // through `proxy`
  };
  Kind kind = Kind::Environment;
  std::string proxy;  // a URL libcurl takes: "http://host:port", "socks4://host:port", …

  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// The variables libcurl reads: http_proxy (lower case only), https_proxy, all_proxy and no_proxy, the last
// three in either case. Any of them set, even no_proxy alone, hands the choice to the environment.
bool environmentNamesProxy(platform::System& system);

ProxyChoice chooseProxy(std::string_view url, platform::System& system, platform::SystemProxy& systemProxy);

// A Windows proxy list ("host:port", "http=h:p;https=h:p;socks=h:p", several separated by ";" or white
// space) read for one scheme: the proxy URL for libcurl, or absent for "go direct".
std::optional<std::string> proxyForScheme(std::string_view list, std::string_view scheme);

// A Windows bypass list read for one URL: "<local>" (host names without a dot), patterns with "*", an
// optional "scheme://" before and ":port" after. Loopback addresses bypass the proxy unless the list holds
// "<-loopback>", as on Windows; chooseProxy never gets that far for them (loopback always goes direct).
bool bypassesProxy(std::string_view bypassList, const UrlParts& url);
bool bypassesLoopback(std::string_view bypassList);

}  // namespace vexto::api
