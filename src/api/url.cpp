/*
 * Splits URLs and resolves redirects through libcurl's own URL parser, so that a rule judged here
 * sees the same host that a transfer would connect to. parseUrl yields normalised parts, and the
 * loopback tests work on those parts rather than on the raw text.
 */
#include "api/url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "platform/text.h"

namespace vexto::api {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Copies the part out and frees libcurl's buffer; a part the URL lacks comes back as nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

bool isLoopbackIpv4(std::string_view host) {
  // libcurl has already written any IPv4 form (127.1, 0x7f.0.0.1, 2130706433) as four decimal parts.
  unsigned parts[4] = {};
  for (int i = 0; i < 4; ++i) {
    const auto [end, error] = std::from_chars(host.data(), host.data() + host.size(), parts[i]);
    // from_chars takes no sign for an unsigned value, and a name such as "localhost" fails here at
    // its first letter.
    if (error != std::errc() || end == host.data() || parts[i] > 255) return false;
    host.remove_prefix(static_cast<std::size_t>(end - host.data()));
    if (i < 3) {
      if (host.empty() || host.front() != '.') return false;
      host.remove_prefix(1);
    }
  }
  // Leftover text means a longer name: "127.0.0.1.evil.example" still holds ".evil.example" after
  // four parts and is refused.
  return host.empty() && parts[0] == 127;
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // Without a flag to guess the scheme, "vexto.example.com" is an error here, while an unfamiliar
  // scheme is still parsed so that the caller can judge it.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlParts parts;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  parts.scheme = text::toLowerAscii(*scheme);
  parts.host = std::move(*host);
  // A scheme without a known default port and with none written leaves port at 0.
  if (const auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
    std::from_chars(port->data(), port->data() + port->size(), parts.port);
  return parts;
}

bool isLoopbackHost(std::string_view host) {
  return text::toLowerAscii(host) == "localhost" || host == "[::1]" || isLoopbackIpv4(host);
}

bool isLoopbackHttp(const UrlParts& url) {
  return url.scheme == "http" && isLoopbackHost(url.host);
}

// Setting a second URL on a handle that already holds one makes libcurl resolve it against the
// first, so the base has to be set before the location.
std::optional<std::string> resolveRedirect(std::string_view from, std::string_view target) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string base(from);
  const std::string location(target);
  // The flags libcurl uses when it follows a Location itself.
  if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return part(handle.get(), CURLUPART_URL);
}

}  // namespace vexto::api
