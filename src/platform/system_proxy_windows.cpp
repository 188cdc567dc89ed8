// The current user's proxy settings and WinHTTP's automatic proxy resolution.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "platform/system_proxy.h"
#include "platform/text.h"

namespace vexto::platform {

namespace {

// Each bound applies to one step of fetching a PAC script; a WPAD or PAC server that never answers must not
// hold up the request for long.
constexpr int RESOLVE_TIMEOUT_MS = 10000;

std::string fromWide(const wchar_t* text) {
  if (text == nullptr) return {};
  const std::wstring_view view(text);
  return text::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}

std::wstring toWide(std::string_view utf8) {
  const std::u16string wide = text::utf8ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// Takes a string WinHTTP allocated, and frees it.
std::string takeString(LPWSTR text) {
  std::string result = fromWide(text);
  if (text != nullptr) GlobalFree(text);
  return result;
}

class WinHttpProxy final : public SystemProxy {
 public:
  std::optional<UserProxySettings> userSettings() override {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    UserProxySettings settings;
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.autoConfigUrl = takeString(config.lpszAutoConfigUrl);
    settings.proxy = takeString(config.lpszProxy);
    settings.bypass = takeString(config.lpszProxyBypass);
    return settings;
  }

  std::optional<AutomaticProxy> resolveAutomatically(std::string_view url, bool autoDetect,
                                                     std::string_view autoConfigUrl) override {
    HINTERNET session = WinHttpOpen(L"VextoInstaller/" VEXTO_VERSION, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return std::nullopt;
    WinHttpSetTimeouts(session, RESOLVE_TIMEOUT_MS, RESOLVE_TIMEOUT_MS, RESOLVE_TIMEOUT_MS,
                       RESOLVE_TIMEOUT_MS);

    const std::wstring wideUrl = toWide(url);
    const std::wstring wideScript = toWide(autoConfigUrl);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!autoConfigUrl.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = wideScript.c_str();
    }
    // Without credentials first; a script server that asks for the user's login gets it on a second try.
    WINHTTP_PROXY_INFO info{};
    BOOL found = WinHttpGetProxyForUrl(session, wideUrl.c_str(), &options, &info);
    if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
      options.fAutoLogonIfChallenged = TRUE;
      found = WinHttpGetProxyForUrl(session, wideUrl.c_str(), &options, &info);
    }
    WinHttpCloseHandle(session);
    if (!found) return std::nullopt;
    AutomaticProxy answer;
    const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    answer.proxy = takeString(info.lpszProxy);
    answer.bypass = takeString(info.lpszProxyBypass);
    if (!named) answer = {};
    return answer;
  }
};

}  // namespace

std::unique_ptr<SystemProxy> makeSystemProxy() {
  return std::make_unique<WinHttpProxy>();
}

}  // namespace vexto::platform
