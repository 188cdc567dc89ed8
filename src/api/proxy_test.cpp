/*
 * Checks how a proxy is picked for a request, first as plain decisions and then with real
 * transfers over loopback. The table tests feed proxy lists, bypass lists and combinations of
 * environment and settings to the functions of api/proxy.h and compare the results. The later
 * tests run downloads, and one version query, against servers in this process that act as proxies
 * and record what reached them, so which proxy saw a request is itself the evidence. A fake of the
 * system's proxy settings replaces the machine's own wherever a test depends on them. Those
 * transfers also read the process environment, so they clear its proxy variables before anything
 * else.
 */
#include "api/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/download_internal.h"
#include "api/version_client.h"
#include "fake_platform.h"
#include "http_test_server.h"
#include "test_support.h"

namespace vexto::api {
namespace {

// The real system, for the exchanges with a real server on loopback.
platform::Platform& real() {
  return platform::systemPlatform();
}

using Kind = ProxyChoice::Kind;

// The system's proxy settings as a test sets them; automatic answers by host.
class FakeSystemProxy : public platform::SystemProxy {
 public:
  // Absent is not the same as present but empty: without settings chooseProxy leaves the choice to
  // the environment, with empty ones it goes direct.
  std::optional<platform::UserProxySettings> settings;
  // A missing host or a nullopt value means that nothing was found automatically, so chooseProxy
  // goes on to the fixed proxy. An AutomaticProxy with an empty proxy list is an answer, and it
  // means direct.
  std::map<std::string, std::optional<platform::AutomaticProxy>> automaticByHost;
  std::vector<std::string> automaticQueries;  // "url|autoDetect|script"

  std::optional<platform::UserProxySettings> userSettings() override { return settings; }
  std::optional<platform::AutomaticProxy> resolveAutomatically(std::string_view url, bool autoDetect,
                                                               std::string_view script) override {
    // Recorded before the lookup, so a query that finds no answer leaves its trace too.
    automaticQueries.push_back(std::string(url) + "|" + (autoDetect ? "1" : "0") + "|" + std::string(script));
    const auto parts = parseUrl(url);
    const auto it = automaticByHost.find(parts ? parts->host : "");
    return it == automaticByHost.end() ? std::nullopt : it->second;
  }
};

// Sets neither autoDetect nor a script. The fixed-proxy cases need that: FakeSystemProxy has an
// automatic answer for vexto.example.com, which would otherwise win over the fixed proxy.
platform::UserProxySettings fixedProxy(std::string proxy, std::string bypass = "") {
  platform::UserProxySettings settings;
  settings.proxy = std::move(proxy);
  settings.bypass = std::move(bypass);
  return settings;
}

TEST(ProxyForScheme, ReadsWindowsProxyLists) {
  struct Case {
    std::string list;
    std::string scheme;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {"http=h1:81;https=h2:82", "http", "http://h1:81"},
      {"http=h1:81;https=h2:82", "https", "http://h2:82"},
      {"HTTPS=h2:82", "https", "http://h2:82"},
      {"http=h1:81", "https", std::nullopt},
      {"ftp=f:21;socks=s:1080", "https", "socks4://s:1080"},
      {"socks=s:1080;https=h2:82", "https", "http://h2:82"},
      {"https=", "https", std::nullopt},
      {"socks5://s:1080", "https", "socks5://s:1080"},
      {"https=https://tls.proxy:443", "https", "https://tls.proxy:443"},
      {"first:1;second:2", "https", "http://first:1"},
      {"  first:1  second:2", "http", "http://first:1"},
      {"", "https", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(proxyForScheme(c.list, c.scheme), c.expected) << c.list << " for " << c.scheme;
}

TEST(BypassesProxy, ReadsWindowsBypassLists) {
  struct Case {
    std::string list;
    std::string url;
    bool bypassed;
  };
  const std::vector<Case> cases = {
      {"", "https://vexto.example.com/", false},
      {"", "http://127.0.0.1:8080/", true},  // loopback, implicitly
      {"", "http://localhost/", true},
      {"", "http://[::1]:81/", true},
      {"<-loopback>", "http://127.0.0.1:8080/", false},
      {"<local>", "http://intranet/", true},
      {"<local>", "http://intranet.corp/", false},
      {"<local>", "http://10.0.0.1/", false},
      {"<-loopback>;<local>", "http://localhost/", true},
      {"*.corp.example", "https://a.b.corp.example/", true},
      {"*.corp.example", "https://corp.example/", false},
      {".corp.example", "https://a.corp.example/", true},
      {"vexto.example.com", "https://VEXTO.example.com/", true},
      {"vexto.example.com", "https://vexto.example.com.evil/", false},
      {"10.*", "http://10.1.2.3/", true},
      {"10.*", "http://110.1.2.3/", false},
      {"*vexto*", "https://cdn-vexto-1.example/", true},
      {"https://vexto.example.com", "http://vexto.example.com/", false},
      {"https://vexto.example.com", "https://vexto.example.com/", true},
      {"vexto.example.com:8443", "https://vexto.example.com:8443/", true},
      {"vexto.example.com:8443", "https://vexto.example.com/", false},
      {"vexto.example.com:443", "https://vexto.example.com/", true},
      {"a.example; b.example ,c.example", "https://b.example/", true},
      {"*", "https://anything.example/", true},
  };
  for (const Case& c : cases) {
    const auto url = parseUrl(c.url);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(bypassesProxy(c.list, *url), c.bypassed) << "'" << c.list << "' for " << c.url;
  }
}

TEST(ChooseProxy, EnvironmentFirstThenTheSystem) {
  const ProxyChoice environment{Kind::Environment, ""};
  const ProxyChoice direct{Kind::Direct, ""};
  const auto via = [](std::string proxy) { return ProxyChoice{Kind::Proxy, std::move(proxy)}; };
  // No fixed proxy here, so a host without an automatic answer ends up direct. scriptAndFixed
  // below has one to fall back to.
  platform::UserProxySettings automaticOnly;
  automaticOnly.autoDetect = true;
  platform::UserProxySettings scriptAndFixed = fixedProxy("fixed:3128");
  scriptAndFixed.autoConfigUrl = "http://wpad.corp/proxy.pac";

  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<platform::UserProxySettings> settings;
    std::string url;
    ProxyChoice expected;
  };
  // The rows follow the order of chooseProxy's decisions: loopback, environment, automatic
  // settings, fixed proxy. "no_system_settings" passes no settings and expects the environment,
  // while "no_proxy_set" passes empty settings and expects direct. In "per_scheme_none_for_https"
  // the list "http=h:80" has nothing for https, which also means direct.
  const std::vector<Case> cases = {
      {"no_system_settings", {}, std::nullopt, "https://vexto.example.com/", environment},
      {"https_proxy_wins",
       {{"https_proxy", "http://env:1"}},
       fixedProxy("fixed:3128"),
       "https://vexto.example.com/",
       environment},
      {"no_proxy_alone_wins",
       {{"NO_PROXY", "*"}},
       fixedProxy("fixed:3128"),
       "https://vexto.example.com/",
       environment},
      {"all_proxy_upper_wins",
       {{"ALL_PROXY", "socks5://env:1"}},
       fixedProxy("fixed:3128"),
       "http://dl.example/",
       environment},
      {"empty_variable_ignored",
       {{"https_proxy", ""}},
       fixedProxy("fixed:3128"),
       "https://vexto.example.com/",
       via("http://fixed:3128")},
      // libcurl reads HTTP_PROXY in lower case only, so the upper-case one does not count.
      {"upper_http_proxy_ignored",
       {{"HTTP_PROXY", "http://env:1"}},
       fixedProxy("fixed:3128"),
       "http://dl.example/",
       via("http://fixed:3128")},
      {"fixed", {}, fixedProxy("fixed:3128"), "https://vexto.example.com/", via("http://fixed:3128")},
      {"fixed_bypassed",
       {},
       fixedProxy("fixed:3128", "*.example.com;<local>"),
       "https://vexto.example.com/",
       direct},
      {"fixed_local_bypassed", {}, fixedProxy("fixed:3128", "<local>"), "http://intranet/", direct},
      {"fixed_loopback", {}, fixedProxy("fixed:3128"), "http://127.0.0.1:8080/", direct},
      {"per_scheme_none_for_https", {}, fixedProxy("http=h:80"), "https://vexto.example.com/", direct},
      {"no_proxy_set", {}, platform::UserProxySettings{}, "https://vexto.example.com/", direct},
      {"automatic", {}, automaticOnly, "https://vexto.example.com/", via("http://auto:8080")},
      {"automatic_direct", {}, automaticOnly, "https://direct.example/", direct},
      {"automatic_failed_no_fixed", {}, automaticOnly, "https://unknown.example/", direct},
      {"automatic_failed_falls_back_to_fixed",
       {},
       scriptAndFixed,
       "https://unknown.example/",
       via("http://fixed:3128")},
      {"automatic_loopback_never_asked", {}, automaticOnly, "http://localhost:1/", direct},
      // Loopback is this machine: no proxy variable and no "<-loopback>" sends it elsewhere.
      {"loopback_despite_environment",
       {{"http_proxy", "http://env:1"}},
       {},
       "http://127.0.0.1:8080/",
       direct},
      {"loopback_despite_all_proxy", {{"all_proxy", "socks5://env:1"}}, {}, "https://localhost/x", direct},
      {"loopback_despite_minus_loopback",
       {},
       fixedProxy("fixed:3128", "<-loopback>"),
       "http://[::1]:8080/",
       direct},
      {"not_a_url", {}, fixedProxy("fixed:3128"), "not a url", environment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable shares its name with the namespace. platform::AutomaticProxy below still
    // compiles because lookup of a name before "::" ignores variables.
    testing::FakeSystem platform;
    platform.environment = c.environment;
    FakeSystemProxy system;
    system.settings = c.settings;
    // Set for every case, but consulted only when the settings ask for detection or a script.
    // unknown.example is left out on purpose, so that its lookup fails.
    system.automaticByHost["vexto.example.com"] = platform::AutomaticProxy{"auto:8080", ""};
    system.automaticByHost["direct.example"] = platform::AutomaticProxy{};
    EXPECT_EQ(chooseProxy(c.url, platform, system), c.expected);
    // The result alone could not show this: had localhost been asked about, it would have found no
    // answer and no fixed proxy, and come out direct all the same.
    if (std::string(c.name) == "automatic_loopback_never_asked") {
      EXPECT_TRUE(system.automaticQueries.empty());
    }
  }
}

TEST(ChooseProxy, AsksWinHttpWithTheUrlAndTheUsersScript) {
  testing::FakeSystem platform;
  FakeSystemProxy system;
  platform::UserProxySettings settings;
  settings.autoDetect = true;
  settings.autoConfigUrl = "http://wpad.corp/proxy.pac";
  system.settings = settings;
  // The choice itself is ignored; what counts is the one recorded query, with the whole URL
  // including "?x=1", autoDetect as 1 and the script's address.
  chooseProxy("https://vexto.example.com/api?x=1", platform, system);
  EXPECT_EQ(system.automaticQueries,
            std::vector<std::string>{"https://vexto.example.com/api?x=1|1|http://wpad.corp/proxy.pac"});
}

// The proxy variables cleared for the life of the object, so that only the fake system settings count.
class NoProxyEnvironment {
 public:
  // Create this before any ScopedEnv that sets a proxy variable: made later, it would clear that
  // variable again. Being first also means it is destroyed last, after those have been undone.
  // HTTP_PROXY is cleared as well, although environmentNamesProxy does not look at it.
  NoProxyEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY", "HTTP_PROXY"})
      cleared_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<testing::ScopedEnv>> cleared_;
};

// A proxy on loopback that answers forwarded requests itself and records their targets.
struct RecordingProxy {
  testing::HttpTestServer server;
  std::vector<std::string> targets;
  std::mutex mutex;

  // The handler keeps a pointer to this object, so the object must stay where it was built; the
  // mutex member already rules out copying and moving.
  explicit RecordingProxy(std::function<void(const std::string&, testing::TestConnection&)> answer) {
    server.on(R"(.*)",
              [this, answer](const testing::TestRequest& request, testing::TestConnection& connection) {
                {
                  // The lock covers only the recording and is released before the answer is sent,
                  // so seen() never waits for a response. For a plain http request a client gives
                  // a proxy the absolute URL as its target, which is why the tests expect full
                  // URLs here.
                  std::lock_guard lock(mutex);
                  targets.push_back(request.path);
                }
                answer(request.path, connection);
              });
    // Started only once the handler is in place, so no request can arrive without one.
    server.start();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return targets;
  }
};

// Names under .invalid never resolve, so the download can succeed only if a proxy carried each
// hop.
TEST(DownloadThroughTheSystemProxy, EachHopGetsItsOwnChoice) {
  NoProxyEnvironment noEnvironment;
  // The first host is sent to proxy one, which answers with a redirect to a host that the system sends to
  // proxy two.
  RecordingProxy second(
      [](const std::string&, testing::TestConnection& c) { c.respond(200, "package", "x"); });
  RecordingProxy first([](const std::string&, testing::TestConnection& c) {
    c.redirect("http://mirror.vexto.invalid/vexto.rbz");
  });
  FakeSystemProxy system;
  platform::UserProxySettings settings;
  settings.autoConfigUrl = "http://wpad.corp/proxy.pac";
  system.settings = settings;
  system.automaticByHost["dl.vexto.invalid"] = platform::AutomaticProxy{first.address(), ""};
  // The per-scheme form, unlike the plain address above, so the second hop also passes through the
  // "http=" branch of proxyForScheme.
  system.automaticByHost["mirror.vexto.invalid"] = platform::AutomaticProxy{"http=" + second.address(), ""};

  testing::TempDir dir;
  HttpSettings httpSettings;
  httpSettings.systemProxy = &system;
  const auto result =
      downloadPackageWith(real(), real(), real(), httpSettings, "http://dl.vexto.invalid/vexto.rbz",
                          dir / "p.rbz", DestinationMode::Replace, UINT64_MAX, [](std::uint64_t) {});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::readFile(dir / "p.rbz"), "package");
  EXPECT_EQ(first.seen(), std::vector<std::string>{"http://dl.vexto.invalid/vexto.rbz"});
  EXPECT_EQ(second.seen(), std::vector<std::string>{"http://mirror.vexto.invalid/vexto.rbz"});
}

TEST(DownloadThroughTheSystemProxy, TheEnvironmentWins) {
  NoProxyEnvironment noEnvironment;
  RecordingProxy fromEnvironment(
      [](const std::string&, testing::TestConnection& c) { c.respond(200, "p", "x"); });
  RecordingProxy fromSystem([](const std::string&, testing::TestConnection& c) { c.respond(200, "p", "x"); });
  // Both proxies would answer with the same body, so only their records tell which one was used.
  testing::ScopedEnv viaEnvironment("http_proxy", "http://" + fromEnvironment.address());
  FakeSystemProxy system;
  system.settings = fixedProxy(fromSystem.address());
  testing::TempDir dir;
  HttpSettings httpSettings;
  httpSettings.systemProxy = &system;
  const auto result =
      downloadPackageWith(real(), real(), real(), httpSettings, "http://dl.vexto.invalid/p.rbz",
                          dir / "p.rbz", DestinationMode::Replace, UINT64_MAX, [](std::uint64_t) {});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(fromEnvironment.seen(), std::vector<std::string>{"http://dl.vexto.invalid/p.rbz"});
  EXPECT_TRUE(fromSystem.seen().empty());
}

// A loopback base or download address goes straight to this machine whatever the proxy variables say: the
// proxy they name, which would carry anything sent its way, sees nothing.
TEST(LoopbackStaysDirect, WhateverTheEnvironmentSays) {
  NoProxyEnvironment noEnvironment;
  RecordingProxy proxy(
      [](const std::string&, testing::TestConnection& c) { c.respond(200, "from the proxy", "x"); });
  // All three variables name a proxy that works, so a request wrongly sent there would succeed and
  // show up in its record.
  const std::string proxyUrl = "http://" + proxy.address();
  testing::ScopedEnv http("http_proxy", proxyUrl);
  testing::ScopedEnv https("https_proxy", proxyUrl);
  testing::ScopedEnv all("ALL_PROXY", proxyUrl);
  testing::HttpTestServer server;
  server.on("/package",
            [](const testing::TestRequest&, testing::TestConnection& c) { c.respond(200, "package", "x"); });
  server.on("/api/version/installer-package", [](const testing::TestRequest&, testing::TestConnection& c) {
    // The query only reads this description; nothing is fetched from its downloadUrl, so the
    // digest needs just the right form, 64 lower-case characters.
    c.respond(200, R"({"success":true,"data":{"version":"2.0.0","fileName":"v.rbz","size":7,"sha256":")" +
                       std::string(64, 'a') + R"(","downloadUrl":"http://127.0.0.1/v.rbz"}})");
  });
  server.start();
  const std::string port = std::to_string(server.port());
  testing::TempDir dir;
  // Both spellings of this machine, since the loopback check works on the host as written in the
  // URL.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string base = "http://" + host + ":" + port;
    const auto download =
        downloadPackageWith(real(), real(), real(), PRODUCT_HTTP_SETTINGS, base + "/package", dir / "p.rbz",
                            DestinationMode::Replace, UINT64_MAX, [](std::uint64_t) {});
    ASSERT_TRUE(download.ok()) << download.error();
    // The proxy would have answered "from the proxy", so the content shows who served it.
    EXPECT_EQ(testing::readFile(dir / "p.rbz"), "package");
    // A plain http base is acceptable to the version query only because it is a loopback address.
    const auto info = fetchPackageInfo(real(), real(), base, "windows", "ins-1");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->version, "2.0.0");
  }
  // Checked after both rounds, so it covers the downloads and the version queries for either host.
  EXPECT_TRUE(proxy.seen().empty());
}

}  // namespace
}  // namespace vexto::api
