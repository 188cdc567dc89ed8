#pragma once
// The system's own proxy settings. Windows keeps them per user (the Internet Options that browsers follow)
// and resolves automatic detection (WPAD) and PAC scripts through WinHTTP; libcurl reads none of that.
// Other systems keep none here: there the proxy variables of the environment, which libcurl reads itself,
// are the only source. Which of these a request uses is decided above this seam (api/proxy.h).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexto::platform {

// The current user's settings, as Windows' proxy settings page shows them.
struct UserProxySettings {
  bool autoDetect = false;    // "Automatically detect settings" (WPAD)
  std::string autoConfigUrl;  // the setup script (PAC) address; empty when none
  std::string proxy;          // "host:port" or "http=host:port;https=host:port"; empty when none
  std::string bypass;         // ";"-separated host patterns, "<local>" among them
};

// The system's automatic answer for one URL.
struct AutomaticProxy {
  std::string proxy;   // as in UserProxySettings::proxy; empty: go direct
  std::string bypass;  // rarely given
};

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;
  // Absent when the system keeps no proxy settings or cannot tell them.
  virtual std::optional<UserProxySettings> userSettings() = 0;
  // Runs automatic detection and/or the PAC script at autoConfigUrl for url. Absent when that finds no
  // answer (no WPAD server, the script unreachable or failing).
  virtual std::optional<AutomaticProxy> resolveAutomatically(std::string_view url, bool autoDetect,
                                                             std::string_view autoConfigUrl) = 0;
};

// As in curl: only the environment names a proxy (systems that keep no settings of their own, and fakes).
class NoSystemProxy final : public SystemProxy {
 public:
  std::optional<UserProxySettings> userSettings() override { return std::nullopt; }
  std::optional<AutomaticProxy> resolveAutomatically(std::string_view, bool, std::string_view) override {
    return std::nullopt;
  }
};

// The real one for the system built for; the real System owns it.
std::unique_ptr<SystemProxy> makeSystemProxy();

}  // namespace vexto::platform
