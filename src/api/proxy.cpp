#include "api/proxy.h"

#include <vector>

#include "platform/text.h"

namespace vexto::api {

namespace {

constexpr const char* PROXY_VARIABLES[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

bool isSeparator(char c) {
  return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> result;
  while (!list.empty()) {
    std::size_t end = 0;
    while (end < list.size() && !isSeparator(list[end])) ++end;
    if (end > 0) result.push_back(list.substr(0, end));
    list.remove_prefix(end < list.size() ? end + 1 : end);
  }
  return result;
}

// "*" matches any run of characters; everything else matches itself, ignoring ASCII case.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool entryMatches(std::string_view entry, const UrlParts& url) {
  if (const std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
    if (text::toLowerAscii(entry.substr(0, scheme)) != url.scheme) return false;
    entry.remove_prefix(scheme + 3);
  }
  // A port after the last ":" outside brackets.
  const std::size_t colon = entry.rfind(':');
  const std::size_t bracket = entry.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
    if (port != "*" && port != std::to_string(url.port)) return false;
  }
  if (entry.empty()) return false;
  if (entry.front() == '.') return wildcardMatch(std::string("*") + std::string(entry), url.host);
  return wildcardMatch(entry, url.host);
}

std::string asProxyUrl(std::string_view server, std::string_view defaultScheme) {
  if (server.find("://") != std::string_view::npos) return std::string(server);
  return std::string(defaultScheme) + "://" + std::string(server);
}

}  // namespace

bool environmentNamesProxy(platform::System& system) {
  for (const char* name : PROXY_VARIABLES) {
    const auto value = system.environmentVariable(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

std::optional<std::string> proxyForScheme(std::string_view list, std::string_view scheme) {
  std::optional<std::string> socks;
  for (const std::string_view entry : entries(list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return asProxyUrl(entry, "http");  // one proxy for every scheme
    const std::string type = text::toLowerAscii(entry.substr(0, equals));
    const std::string_view server = entry.substr(equals + 1);
    if (server.empty()) continue;
    if (type == scheme) return asProxyUrl(server, "http");
    // Windows speaks SOCKS version 4 to a "socks=" proxy, for the schemes that have none of their own.
    if (type == "socks" && !socks) socks = asProxyUrl(server, "socks4");
  }
  return socks;
}

bool bypassesLoopback(std::string_view bypassList) {
  for (const std::string_view entry : entries(bypassList))
    if (text::toLowerAscii(entry) == "<-loopback>") return false;
  return true;
}

bool bypassesProxy(std::string_view bypassList, const UrlParts& url) {
  if (isLoopbackHost(url.host) && bypassesLoopback(bypassList)) return true;
  for (const std::string_view entry : entries(bypassList)) {
    const std::string lower = text::toLowerAscii(entry);
    if (lower == "<local>") {
      if (url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos) return true;
    } else if (lower != "<-loopback>" && entryMatches(entry, url)) {
      return true;
    }
  }
  return false;
}

ProxyChoice chooseProxy(std::string_view url, platform::System& system, platform::SystemProxy& systemProxy) {
  const std::optional<UrlParts> parts = parseUrl(url);
  const ProxyChoice direct{ProxyChoice::Kind::Direct, {}};
  // Loopback is this machine: through a proxy it would reach the proxy's machine instead, in the clear for
  // plain http, which the version service allows only because it never leaves here. So whatever the
  // environment or the system's settings say (even "<-loopback>"), and before detection or a script runs.
  if (parts && isLoopbackHost(parts->host)) return direct;
  if (environmentNamesProxy(system)) return {};
  const std::optional<platform::UserProxySettings> settings = systemProxy.userSettings();
  if (!settings) return {};
  if (!parts) return {};  // libcurl will refuse it
  const auto through = [&](std::string_view list) {
    const std::optional<std::string> proxy = proxyForScheme(list, parts->scheme);
    return proxy ? ProxyChoice{ProxyChoice::Kind::Proxy, *proxy} : direct;
  };
  if (settings->autoDetect || !settings->autoConfigUrl.empty()) {
    if (const auto automatic =
            systemProxy.resolveAutomatically(url, settings->autoDetect, settings->autoConfigUrl)) {
      if (!automatic->bypass.empty() && bypassesProxy(automatic->bypass, *parts)) return direct;
      return through(automatic->proxy);
    }
    // Nothing found automatically: the fixed proxy below, as Windows does.
  }
  if (settings->proxy.empty() || bypassesProxy(settings->bypass, *parts)) return direct;
  return through(settings->proxy);
}

}  // namespace vexto::api
