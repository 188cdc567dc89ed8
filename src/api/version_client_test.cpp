#include "api/version_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/version_client_internal.h"
#include "fake_platform.h"
#include "http_test_server.h"
#include "test_support.h"

namespace vexto::api {
namespace {

using testing::HttpTestServer;

const std::string SHA_UPPER(64, 'A');
const std::string SHA_LOWER(64, 'a');

std::string dataJson(const std::string& fields) {
  return R"({"success":true,"data":{)" + fields + "}}";
}
const std::string GOOD_FIELDS = R"("version":"2.1.0","fileName":"vexto.rbz","size":1024,"sha256":")" +
                                SHA_UPPER + R"(","downloadUrl":"https://example.com/vexto.rbz")";

struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  std::string expectedError;  // empty: a package is expected
};

std::vector<AnswerCase> answerCases() {
  const std::string noHex(64, 'z');
  return {
      {"good", 200, dataJson(GOOD_FIELDS), ""},
      {"size_as_float", 200, dataJson(R"("size":1024.0,"sha256":")" + SHA_LOWER + R"(","downloadUrl":"u")"),
       "服务器未返回安装包大小"},
      {"size_as_string", 200, dataJson(R"("size":"1024","sha256":")" + SHA_LOWER + R"(","downloadUrl":"u")"),
       "服务器未返回安装包大小"},
      {"size_negative", 200, dataJson(R"("size":-5,"sha256":")" + SHA_LOWER + R"(","downloadUrl":"u")"),
       "服务器未返回安装包大小"},
      {"size_exponent", 200, dataJson(R"("size":1e3,"sha256":")" + SHA_LOWER + R"(","downloadUrl":"u")"),
       "服务器未返回安装包大小"},
      {"size_zero", 200, dataJson(R"("size":0,"sha256":")" + SHA_LOWER + R"(","downloadUrl":"u")"),
       "服务器未返回安装包大小"},
      {"size_beyond_64_bits", 200,
       dataJson(R"("size":18446744073709551616,"sha256":")" + SHA_LOWER + R"(","downloadUrl":"u")"),
       "服务器未返回安装包大小"},
      {"size_largest", 200,
       dataJson(R"("size":18446744073709551615,"sha256":")" + SHA_LOWER + R"(","downloadUrl":"u")"), ""},
      {"url_judged_before_sha", 200, dataJson(R"("size":1,"sha256":"x","downloadUrl":"")"),
       "服务器未返回下载地址"},
      {"url_of_wrong_type", 200, dataJson(R"("size":1,"sha256":")" + SHA_LOWER + R"(","downloadUrl":5)"),
       "服务器未返回下载地址"},
      {"sha_with_space", 200, dataJson(R"("size":1,"sha256":" )" + SHA_LOWER + R"(","downloadUrl":"u")"),
       "服务器未返回合法的 sha256，无法校验安装包完整性"},
      {"sha_short", 200, dataJson(R"("size":1,"sha256":"abc","downloadUrl":"u")"),
       "服务器未返回合法的 sha256，无法校验安装包完整性"},
      {"sha_not_hex_accepted", 200, dataJson(R"("size":1,"sha256":")" + noHex + R"(","downloadUrl":"u")"),
       ""},
      {"data_null", 200, R"({"success":true,"data":null})", "服务器未返回下载地址"},
      {"data_array", 200, R"({"success":true,"data":[1,2]})", "服务器未返回下载地址"},
      {"data_missing", 200, R"({"success":true})", "服务器响应缺少 data 字段"},
      {"success_as_string", 200, R"({"success":"true","data":{}})", "服务器未返回安装包：HTTP 200"},
      {"success_false_with_message", 200, R"({"success":false,"message":"已下架"})",
       "服务器未返回安装包：已下架"},
      {"success_missing", 200, R"({"data":{}})", "服务器未返回安装包：HTTP 200"},
      {"top_level_array", 200, "[1]", "服务器未返回安装包：HTTP 200"},
      {"created_is_not_ok", 201, dataJson(GOOD_FIELDS), "服务器未返回安装包：HTTP 201"},
      {"too_many_requests_json", 429, R"({"message":"慢点"})", "当前网络下载过于频繁，请稍后再试。"},
      {"too_many_requests_empty", 429, "", "服务器响应无法解析（HTTP 429）"},
      {"too_many_requests_html", 429, "<html>busy</html>", "服务器响应无法解析（HTTP 429）"},
      {"server_error_message", 500, R"({"success":false,"message":"维护中"})", "服务器未返回安装包：维护中"},
      {"server_error_empty_message", 500, R"({"message":""})", "服务器未返回安装包：HTTP 500"},
      {"server_error_message_not_text", 500, R"({"message":7})", "服务器未返回安装包：HTTP 500"},
      {"server_error_not_json", 500, "Internal Server Error", "服务器响应无法解析（HTTP 500）"},
      {"not_found", 404, R"({"success":false})", "服务器未返回安装包：HTTP 404"},
      {"trailing_garbage", 200, dataJson(GOOD_FIELDS) + " x", "服务器响应无法解析（HTTP 200）"},
      {"trailing_white_space_ok", 200, dataJson(GOOD_FIELDS) + " \r\n\t", ""},
      {"deeply_nested", 200, std::string(200000, '[') + std::string(200000, ']'),
       "服务器响应无法解析（HTTP 200）"},
      {"deeply_nested_unclosed", 200, "{\"a\":" + std::string(1000000, '['),
       "服务器响应无法解析（HTTP 200）"},
      {"not_utf8", 200, "{\"success\":true,\"message\":\"\xff\xfe\"}", "读取服务器响应失败："},
  };
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

class VersionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on(R"(/case/(\d+)/api/version/installer-package)",
              [this](const testing::TestRequest& request, testing::TestConnection& connection) {
                const AnswerCase& answer = cases.at(std::stoul(request.matches[1]));
                connection.respond(answer.status, answer.body);
              });
    server.start();
  }
  std::vector<AnswerCase> cases = answerCases();
  HttpTestServer server;
};

TEST_F(VersionClientTest, JudgesEveryAnswerInOrder) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto result = fetchPackageInfo(server.url("/case/" + std::to_string(i)), "windows", "ins-1");
    if (cases[i].expectedError.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
    } else if (endsWith(cases[i].expectedError, "：")) {  // a prefix, then the client's own cause
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().rfind(cases[i].expectedError, 0), 0u) << result.error();
      EXPECT_GT(result.error().size(), cases[i].expectedError.size());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), cases[i].expectedError);
    }
  }
}

TEST_F(VersionClientTest, ReadsTheFieldsOfAGoodAnswer) {
  const auto result = fetchPackageInfo(server.url("/case/0"), "windows", "ins-1");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result,
            (PackageInfo{"2.1.0", "vexto.rbz", 1024, SHA_LOWER, "https://example.com/vexto.rbz", ""}));
}

TEST(VersionClientRequest, SendsThePathQueryAndUserAgent) {
  HttpTestServer server;
  std::string seenPath, seenQuery, seenAgent;
  server.on(R"(/.*)", [&](const testing::TestRequest& request, testing::TestConnection& connection) {
    seenPath = request.path;
    seenQuery = request.query;
    seenAgent = request.header("user-agent");
    connection.respond(200, R"({"message":"x"})");
  });
  server.start();
  struct Base {
    std::string base;
    std::string path;
  };
  for (const Base& c : std::vector<Base>{{server.url(), "/api/version/installer-package"},
                                         {server.url("///"), "/api/version/installer-package"},
                                         {server.url("/prefix"), "/prefix/api/version/installer-package"},
                                         {server.url("/api/"), "/api/api/version/installer-package"}}) {
    SCOPED_TRACE(c.base);
    const auto result = fetchPackageInfo(c.base, "windows", "ins-0a1b");
    EXPECT_EQ(result.error(), "服务器未返回安装包：x");
    EXPECT_EQ(seenPath, c.path);
    EXPECT_EQ(seenQuery, "platform=windows&installId=ins-0a1b");
    EXPECT_EQ(seenAgent, "VextoInstaller/1.0.0");
  }
}

TEST(VersionClientUrl, JoinsWithoutEncoding) {
  EXPECT_EQ(packageInfoUrl("https://h.example/p///", "windows", "ins-ab"),
            "https://h.example/p/api/version/installer-package?platform=windows&installId=ins-ab");
}

TEST(ServiceBaseUrl, TrimsOrFallsBack) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, DEFAULT_SERVICE_BASE},
      {"", DEFAULT_SERVICE_BASE},
      {" \t\u3000\u00a0 ", DEFAULT_SERVICE_BASE},
      {"  http://h.example/api/  ", "http://h.example/api/"},
      {"\u2028http://h.example\u205f", "http://h.example"},
      {"http://h.example", "http://h.example"},
  };
  for (const Case& c : cases) {
    testing::FakePlatform platform;
    if (c.value) platform.environment["VEXTO_INSTALLER_API_BASE"] = *c.value;
    EXPECT_EQ(serviceBaseUrl(platform), c.expected) << c.value.value_or("(unset)");
  }
  EXPECT_EQ(std::string(DEFAULT_SERVICE_BASE).rfind("https://", 0), 0u);
}

TEST(VersionClientTransport, DecodesGzip) {
  HttpTestServer server;
  server.on(R"(/.*)", [](const testing::TestRequest&, testing::TestConnection& connection) {
    connection.respond(200, testing::gzipped(dataJson(GOOD_FIELDS)), "application/json",
                       "Content-Encoding: gzip\r\n");
  });
  server.start();
  const auto result = fetchPackageInfo(server.url(), "windows", "ins-1");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size, 1024u);
}

TEST(VersionClientTransport, FollowsUpToTenRedirects) {
  HttpTestServer server;
  server.on(R"(/hop/(\d+)/api/version/installer-package)", [&](const testing::TestRequest& request,
                                                               testing::TestConnection& connection) {
    const int left = std::stoi(request.matches[1]);
    if (left == 0) return connection.respond(200, dataJson(GOOD_FIELDS));
    connection.redirect(server.url("/hop/" + std::to_string(left - 1) + "/api/version/installer-package"));
  });
  server.on(R"(/loop/.*)", [&](const testing::TestRequest& request, testing::TestConnection& connection) {
    connection.redirect(server.url(request.path) + "?" + request.query);
  });
  server.start();
  EXPECT_TRUE(fetchPackageInfo(server.url("/hop/10"), "windows", "i").ok());
  for (const std::string base : {"/hop/11", "/loop"}) {
    const auto result = fetchPackageInfo(server.url(base), "windows", "i");
    ASSERT_FALSE(result.ok()) << base;
    EXPECT_EQ(result.error().rfind("连接服务器失败：", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("\n请检查网络后重试。"), std::string::npos);
  }
}

TEST(VersionClientTransport, RefusesBodiesOverTenMebibytes) {
  HttpTestServer server;
  server.on(R"(/(\d+)/api/.*)", [](const testing::TestRequest& request, testing::TestConnection& connection) {
    // Valid JSON of the given length: an object padded with spaces.
    std::string body = R"({"message":"m"})";
    body.resize(std::stoul(request.matches[1]), ' ');
    connection.respond(500, body);
  });
  server.start();
  EXPECT_EQ(fetchPackageInfo(server.url("/10485760"), "w", "i").error(), "服务器未返回安装包：m");
  EXPECT_EQ(fetchPackageInfo(server.url("/10485761"), "w", "i").error().rfind("读取服务器响应失败：", 0), 0u);
}

TEST(VersionClientTransport, EndlessBodyStopsAtTheLimit) {
  HttpTestServer server;
  server.on(R"(/.*)", [](const testing::TestRequest&, testing::TestConnection& connection) {
    const std::string block(65536, ' ');
    if (!connection.sendHead(200, std::nullopt)) return;
    while (connection.send(block)) {
    }
  });
  server.start();
  const auto result = fetchPackageInfo(server.url(), "w", "i");
  EXPECT_EQ(result.error().rfind("读取服务器响应失败：", 0), 0u) << result.error();
}

TEST(VersionClientTransport, TimeLimitsSplitNoResponseFromReadFailure) {
  using namespace std::chrono_literals;
  // The server never finishes the first two answers, so only the client's time limit can end them, whenever
  // it falls; it lets go once the client has given up. The one assumption: a head on loopback comes within
  // the limit.
  std::atomic<bool> headGivenUp{false};
  std::atomic<bool> bodyGivenUp{false};
  HttpTestServer server;
  server.on(R"(/late-head/.*)", [&](const testing::TestRequest&, testing::TestConnection& connection) {
    while (!headGivenUp && !connection.stopping()) std::this_thread::sleep_for(10ms);
  });
  server.on(R"(/slow-body/.*)", [&](const testing::TestRequest&, testing::TestConnection& connection) {
    // Bytes keep coming, but the body never completes.
    if (!connection.sendHead(200, 100000)) return;
    while (!bodyGivenUp && connection.send(" ")) std::this_thread::sleep_for(50ms);
  });
  server.on(R"(/cut/.*)", [](const testing::TestRequest&, testing::TestConnection& connection) {
    if (connection.sendHead(200, 1000)) connection.send("{\"a\":");  // the connection drops mid-body
  });
  server.start();
  const HttpSettings shortLimits{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)};
  struct Case {
    std::string path;
    std::string prefix;
    std::atomic<bool>* givenUp;
  };
  for (const Case& c : std::vector<Case>{{"/late-head", "连接服务器失败：", &headGivenUp},
                                         {"/slow-body", "读取服务器响应失败：", &bodyGivenUp},
                                         {"/cut", "读取服务器响应失败：", nullptr}}) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = fetchPackageInfoWith(shortLimits, server.url(c.path), "w", "i");
    if (c.givenUp) *c.givenUp = true;
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.path;
  }
}

TEST(VersionClientTransport, NoServerMeansNoResponse) {
  for (const std::string base : {"http://127.0.0.1:1", "https://", "https://[::1"}) {
    const auto result = fetchPackageInfo(base, "windows", "i");
    ASSERT_FALSE(result.ok()) << base;
    EXPECT_EQ(result.error().rfind("连接服务器失败：", 0), 0u) << result.error();
    const std::string tail = "\n请检查网络后重试。";
    EXPECT_EQ(result.error().substr(result.error().size() - tail.size()), tail);
  }
}

}  // namespace
}  // namespace vexto::api

namespace vexto::api {
namespace {

// The proxy variables cleared, then those a test names set, for the life of the object.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::vector<std::pair<std::string, std::string>>& set = {}) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY", "HTTP_PROXY"})
      variables_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : set)
      variables_.push_back(std::make_unique<testing::ScopedEnv>(name, value));
  }

 private:
  std::vector<std::unique_ptr<testing::ScopedEnv>> variables_;
};

// A proxy on loopback that records each request line's target and refuses it.
struct RefusingProxy {
  HttpTestServer server;
  std::mutex mutex;
  std::vector<std::string> targets;

  RefusingProxy() {
    server.on(R"(.*)", [this](const testing::TestRequest& request, testing::TestConnection& connection) {
      {
        std::lock_guard lock(mutex);
        targets.push_back(request.method + " " + request.path);
      }
      connection.respond(403, "", "text/plain");
    });
    server.start();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return targets;
  }
};

// Behind a company proxy: the proxy named in the environment carries the query, through a tunnel.
TEST(VersionClientTransport, GoesThroughTheProxyFromTheEnvironment) {
  RefusingProxy proxy;
  ProxyEnvironment environment({{"https_proxy", proxy.server.url()}});
  const auto result = fetchPackageInfo("https://vexto-service.invalid/base", "windows", "ins-9");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("连接服务器失败：", 0), 0u) << result.error();
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"CONNECT vexto-service.invalid:443"});
}

// Anything but https, or plain http to this machine, is refused before a byte is sent: the proxy, which
// would carry any attempt, sees nothing.
TEST(VersionClientSecurity, RefusesABaseWithoutHttpsBeforeConnecting) {
  RefusingProxy proxy;
  ProxyEnvironment environment({{"http_proxy", proxy.server.url()}, {"all_proxy", proxy.server.url()}});
  for (const std::string base :
       {"http://vexto-service.invalid", "http://192.0.2.2:8080/api", "http://127.0.0.1@vexto-service.invalid",
        "http://localhost.vexto-service.invalid", "ftp://vexto-service.invalid", "vexto-service.invalid",
        "not a url"}) {
    EXPECT_EQ(fetchPackageInfo(base, "windows", "i").error(), "版本服务地址必须使用 HTTPS：" + base);
  }
  EXPECT_TRUE(proxy.seen().empty());
}

TEST(VersionClientSecurity, RefusesARedirectToPlainHttpElsewhere) {
  RefusingProxy proxy;
  ProxyEnvironment environment({{"http_proxy", proxy.server.url()}, {"NO_PROXY", "127.0.0.1,localhost"}});
  HttpTestServer server;
  server.on(R"(/away/.*)", [](const testing::TestRequest& request, testing::TestConnection& connection) {
    connection.redirect("http://vexto-service.invalid/moved?" + request.query);
  });
  server.on(R"(/home/api/.*)", [&](const testing::TestRequest&, testing::TestConnection& connection) {
    connection.redirect("http://localhost:" + std::to_string(server.port()) + "/ok/api");
  });
  server.on(R"(/ok/api)", [](const testing::TestRequest&, testing::TestConnection& connection) {
    connection.respond(200, dataJson(GOOD_FIELDS));
  });
  server.start();
  const auto refused = fetchPackageInfo(server.url("/away"), "windows", "ins-1");
  EXPECT_EQ(refused.error(),
            "连接服务器失败：已拒绝重定向到非 HTTPS 地址 http://vexto-service.invalid/moved?platform=windows&"
            "installId=ins-1\n请检查网络后重试。");
  EXPECT_TRUE(proxy.seen().empty());
  // From loopback to loopback plain http stays allowed, for development.
  EXPECT_TRUE(fetchPackageInfo(server.url("/home"), "windows", "ins-1").ok());
}

}  // namespace
}  // namespace vexto::api
