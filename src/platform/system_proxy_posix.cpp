#include "platform/system_proxy.h"

namespace vexto::platform {

namespace {

// As in curl: only the environment names a proxy here.
class NoSystemProxy final : public SystemProxy {
 public:
  std::optional<UserProxySettings> userSettings() override { return std::nullopt; }
  std::optional<AutomaticProxy> resolveAutomatically(std::string_view, bool, std::string_view) override {
    return std::nullopt;
  }
};

}  // namespace

SystemProxy& systemProxy() {
  static SystemProxy* proxy =
      new NoSystemProxy;  // never destroyed: a worker still running at the end may use it
  return *proxy;
}

}  // namespace vexto::platform
