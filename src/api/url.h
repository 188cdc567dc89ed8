#pragma once
// What the network rules need to know about a URL, read the way libcurl itself reads it.

#include <optional>
#include <string>
#include <string_view>

namespace vexto::api {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as libcurl normalises it: IPv4 in dotted form, IPv6 in brackets
  int port = 0;        // the scheme's default when none is written
};

// Absent when the text is no absolute URL.
std::optional<UrlParts> parseUrl(std::string_view url);
// localhost, 127.0.0.0/8 or [::1]: names that never leave this machine.
bool isLoopbackHost(std::string_view host);
bool isLoopbackHttp(const UrlParts& url);
// target, a Location header's value, resolved against the URL that answered with it.
std::optional<std::string> resolveRedirect(std::string_view from, std::string_view target);

}  // namespace vexto::api
