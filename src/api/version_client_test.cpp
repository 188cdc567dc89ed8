/*
 * Runs the version query against scripted HTTP servers on loopback and compares the resulting
 * package or message with what a user should get. One table of answers covers the judging of
 * status, JSON and fields; later tests cover redirects, size and time limits, proxies, refused
 * addresses and the single retry. Tests that count pauses pass a FakePlatform, whose threads
 * record the sleeps, while the others use the real platform. The last test needs no network and
 * checks the wording of failures from hand-made facts.
 */
#include "api/version_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/download_internal.h"
#include "api/version_client_internal.h"
#include "fake_platform.h"
#include "http_test_server.h"
#include "test_support.h"

namespace vexto::api {
namespace {

// The real system, for the exchanges with a real server on loopback.
platform::Platform& real() {
  return platform::systemPlatform();
}

using testing::HttpTestServer;

// Sent by the server in upper case and expected back in lower case, so the pair shows that the
// client normalises the hash.
const std::string SHA_UPPER(64, 'A');
const std::string SHA_LOWER(64, 'a');

// Wraps raw JSON members in a successful envelope. The argument carries no braces of its own; the
// two closing braces end data and then the whole document.
std::string dataJson(const std::string& fields) {
  return R"({"success":true,"data":{)" + fields + "}}";
}
// Built from SHA_UPPER during static initialisation, which runs in order of definition within one
// source file, so this has to stay below it.
const std::string GOOD_FIELDS = R"("version":"2.1.0","fileName":"vexto.rbz","size":1024,"sha256":")" +
                                SHA_UPPER + R"(","downloadUrl":"https://example.com/vexto.rbz")";

// One scripted answer and its verdict. The name serves only the failure trace, since a row is
// requested by its position in the table. An expectedError ending in a full-width colon is
// compared as a prefix, and other non-empty texts have to match exactly.
struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  std::string expectedError;  // empty: a package is expected
};

// The good answer has to stay first, because ReadsTheFieldsOfAGoodAnswer asks for /case/0. Other
// rows may move freely, as the loop derives each address from the index.
std::vector<AnswerCase> answerCases() {
  const std::string noHex(64, 'z');
  // The size rows depend on how the JSON parser types numbers: 1024.0 and 1e3 are floating point,
  // -5 is signed, and 18446744073709551616, one more than 64 bits hold, also becomes floating
  // point. None is an unsigned integer, so the size reads as 0 and is refused. One less,
  // 18446744073709551615, still fits and is accepted. The nested rows are stopped by the depth
  // count at bracket 257, before the parser sees them.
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
  // The length is tested first, because a tail longer than the text would make the subtraction
  // wrap and substr throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Serves the whole table from one server, with the row number in the base path: /case/3 followed
// by the usual query path returns row 3. The query thus runs unchanged through the public
// fetchPackageInfo.
class VersionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on(R"(/case/(\d+)/api/version/installer-package)",
              [this](const testing::TestRequest& request, testing::TestConnection& connection) {
                // The pattern admits digits only, so stoul can parse the group, and at() throws
                // for a row beyond the table instead of reading past it.
                const AnswerCase& answer = cases.at(std::stoul(request.matches[1]));
                connection.respond(answer.status, answer.body);
              });
    server.start();
  }
  // Declared before the server, so it is filled before SetUp starts serving and is destroyed after
  // the server whose handler reads it.
  std::vector<AnswerCase> cases = answerCases();
  HttpTestServer server;
};

TEST_F(VersionClientTest, JudgesEveryAnswerInOrder) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // "windows" and "ins-1" have no influence on the answer, because the handler looks at the row
    // number alone.
    const auto result =
        fetchPackageInfo(real(), real(), server.url("/case/" + std::to_string(i)), "windows", "ins-1");
    if (cases[i].expectedError.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
    } else if (endsWith(cases[i].expectedError, "：")) {  // a prefix, then the client's own cause
      ASSERT_FALSE(result.ok());
      // rfind with position 0 can match only at the very start, so a result of 0 means "begins
      // with". The next check demands that a cause follows the prefix.
      EXPECT_EQ(result.error().rfind(cases[i].expectedError, 0), 0u) << result.error();
      EXPECT_GT(result.error().size(), cases[i].expectedError.size());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), cases[i].expectedError);
    }
    // A damaged answer or the service's refusal: never a failure of no kind.
    if (!result.ok()) {
      EXPECT_TRUE(result.errorKind() == ErrorKind::Damaged || result.errorKind() == ErrorKind::Network);
    }
  }
}

TEST_F(VersionClientTest, ReadsTheFieldsOfAGoodAnswer) {
  const auto result = fetchPackageInfo(real(), real(), server.url("/case/0"), "windows", "ins-1");
  ASSERT_TRUE(result.ok()) << result.error();
  // GOOD_FIELDS names neither notes nor signature; missing text fields come back empty and do not
  // spoil the package.
  EXPECT_EQ(*result,
            (PackageInfo{"2.1.0", "vexto.rbz", 1024, SHA_LOWER, "https://example.com/vexto.rbz", ""}));
}

TEST(VersionClientRequest, SendsThePathQueryAndUserAgent) {
  HttpTestServer server;
  std::string seenPath, seenQuery, seenAgent;
  server.on(R"(/.*)", [&](const testing::TestRequest& request, testing::TestConnection& connection) {
    // Stored before responding, so the values are in place by the time the client has its answer
    // and the test reads them.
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
  // Trailing slashes are dropped however many there are, but the rest of the path is kept as
  // written: a base ending in "/api/" gives "/api/api/version/installer-package", with no attempt
  // to merge the repeated segment.
  for (const Base& c : std::vector<Base>{{server.url(), "/api/version/installer-package"},
                                         {server.url("///"), "/api/version/installer-package"},
                                         {server.url("/prefix"), "/prefix/api/version/installer-package"},
                                         {server.url("/api/"), "/api/api/version/installer-package"}}) {
    SCOPED_TRACE(c.base);
    const auto result = fetchPackageInfo(real(), real(), c.base, "windows", "ins-0a1b");
    // The 200 answer has no success field, so it counts as a refusal and carries the service's
    // message; getting "x" back proves that the exchange ran to its end.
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
    // A fresh fake for each row, so that a value set by one row cannot reach the unset case.
    testing::FakeSystem platform;
    if (c.value) platform.environment["VEXTO_INSTALLER_API_BASE"] = *c.value;
    EXPECT_EQ(serviceBaseUrl(platform), c.expected) << c.value.value_or("(unset)");
  }
  // The built-in address has to pass the client's own HTTPS rule, or an installation without the
  // variable could never ask.
  EXPECT_EQ(std::string(DEFAULT_SERVICE_BASE).rfind("https://", 0), 0u);
}

TEST(VersionClientTransport, DecodesGzip) {
  HttpTestServer server;
  server.on(R"(/.*)", [](const testing::TestRequest&, testing::TestConnection& connection) {
    // The compressed bytes are not JSON, so a package can come out only if the body was unpacked
    // before it was judged.
    connection.respond(200, testing::gzipped(dataJson(GOOD_FIELDS)), "application/json",
                       "Content-Encoding: gzip\r\n");
  });
  server.start();
  const auto result = fetchPackageInfo(real(), real(), server.url(), "windows", "ins-1");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size, 1024u);
}

TEST(VersionClientTransport, FollowsUpToTenRedirects) {
  HttpTestServer server;
  // The number in the path is the count of redirects still to come: /hop/2 leads to /hop/1, then
  // to /hop/0, which answers. /hop/10 therefore takes exactly ten redirects and /hop/11 one too
  // many.
  server.on(R"(/hop/(\d+)/api/version/installer-package)", [&](const testing::TestRequest& request,
                                                               testing::TestConnection& connection) {
    const int left = std::stoi(request.matches[1]);
    if (left == 0) return connection.respond(200, dataJson(GOOD_FIELDS));
    connection.redirect(server.url("/hop/" + std::to_string(left - 1) + "/api/version/installer-package"));
  });
  server.on(R"(/loop/.*)", [&](const testing::TestRequest& request, testing::TestConnection& connection) {
    // Points back at the same path and query, so the chain has no end and only the client's limit
    // can stop it.
    connection.redirect(server.url(request.path) + "?" + request.query);
  });
  server.start();
  EXPECT_TRUE(fetchPackageInfo(real(), real(), server.url("/hop/10"), "windows", "i").ok());
  for (const std::string base : {"/hop/11", "/loop"}) {
    const auto result = fetchPackageInfo(real(), real(), server.url(base), "windows", "i");
    ASSERT_FALSE(result.ok()) << base;
    // This wording belongs to the branch for no head received, so the heads of the redirects
    // themselves do not count as an answer.
    EXPECT_EQ(result.error().rfind("连接服务器失败：", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("\n请检查网络后重试。"), std::string::npos);
  }
}

TEST(VersionClientTransport, RefusesBodiesOverTenMebibytes) {
  HttpTestServer server;
  server.on(R"(/(\d+)/api/.*)", [](const testing::TestRequest& request, testing::TestConnection& connection) {
    // Valid JSON of the given length: an object padded with spaces.
    std::string body = R"({"message":"m"})";
    // White space after a JSON document is legal, so the padding changes the length and nothing
    // else.
    body.resize(std::stoul(request.matches[1]), ' ');
    connection.respond(500, body);
  });
  server.start();
  // 10485760 is 10 * 1024 * 1024, exactly the limit. The comparison is strict, so this body is
  // read in full and its message is used; one more byte in the next request gives a read failure.
  // Status 500 shows that the limit holds for error answers too.
  EXPECT_EQ(fetchPackageInfo(real(), real(), server.url("/10485760"), "w", "i").error(),
            "服务器未返回安装包：m");
  EXPECT_EQ(fetchPackageInfo(real(), real(), server.url("/10485761"), "w", "i")
                .error()
                .rfind("读取服务器响应失败：", 0),
            0u);
}

TEST(VersionClientTransport, EndlessBodyStopsAtTheLimit) {
  HttpTestServer server;
  server.on(R"(/.*)", [](const testing::TestRequest&, testing::TestConnection& connection) {
    // 160 of these blocks make exactly 10 MiB, so the client has to stop on block 161.
    const std::string block(65536, ' ');
    // No length is announced, which leaves the client nothing to refuse in advance: it has to
    // count the bytes as they come.
    if (!connection.sendHead(200, std::nullopt)) return;
    // Ends when a send fails, which happens once the client has dropped the connection.
    while (connection.send(block)) {
    }
  });
  server.start();
  const auto result = fetchPackageInfo(real(), real(), server.url(), "w", "i");
  EXPECT_EQ(result.error().rfind("读取服务器响应失败：", 0), 0u) << result.error();
}

TEST(VersionClientTransport, TimeLimitsSplitNoResponseFromReadFailure) {
  using namespace std::chrono_literals;
  // The server never finishes the first two answers, so only the client's time limit can end them, whenever
  // it falls; it lets go once the client has given up. The one assumption: a head on loopback comes within
  // the limit.
  std::atomic<bool> headGivenUp{false};
  // Separate flags let each handler go on until its own request has ended; a shared one, set after
  // the first case, would end the slow body early.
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
    // Announces 1000 bytes and sends 5, then returns. Unlike the other two handlers it ends by
    // itself, so its case has no flag to set.
    if (connection.sendHead(200, 1000)) connection.send("{\"a\":");  // the connection drops mid-body
  });
  server.start();
  // Passing settings needs fetchPackageInfoWith, as fetchPackageInfo uses the product's fixed
  // limits.
  const HttpSettings shortLimits{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)};
  struct Case {
    std::string path;
    std::string prefix;
    std::atomic<bool>* givenUp;
  };
  // What separates the two prefixes is whether a head arrived: without one the connection is said
  // to have failed, and after one the reading is.
  for (const Case& c : std::vector<Case>{{"/late-head", "连接服务器失败：", &headGivenUp},
                                         {"/slow-body", "读取服务器响应失败：", &bodyGivenUp},
                                         {"/cut", "读取服务器响应失败：", nullptr}}) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = fetchPackageInfoWith(real(), real(), shortLimits, server.url(c.path), "w", "i");
    // Set before the assertions, since a failing ASSERT leaves the test at once and the handler
    // would be kept waiting.
    if (c.givenUp) *c.givenUp = true;
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
    // Leaves ample room above the 1.5 second limits while still catching a client that ignores
    // them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.path;
  }
}

TEST(VersionClientTransport, NoServerMeansNoResponse) {
  // These bases get past the HTTPS rule, so their failure has to come from the exchange itself.
  // The malformed ones end with the same advice as a port where nobody listens. The refused
  // connection also waits out the real one-second pause, as the real threads are passed in.
  for (const std::string base : {"http://127.0.0.1:1", "https://", "https://[::1"}) {
    const auto result = fetchPackageInfo(real(), real(), base, "windows", "i");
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
  // Clearing comes first so that a proxy or an exemption set on the machine running the tests
  // cannot change the route. The names are cleared in both spellings because the lower-case and
  // upper-case forms can be set independently.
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
  // Written by the server's handler and read by the test, so both sides take the mutex.
  std::vector<std::string> targets;

  RefusingProxy() {
    // The pattern has to match anything: a CONNECT target is "host:443" and does not begin with a
    // slash.
    server.on(R"(.*)", [this](const testing::TestRequest& request, testing::TestConnection& connection) {
      {
        std::lock_guard lock(mutex);
        targets.push_back(request.method + " " + request.path);
      }
      connection.respond(403, "", "text/plain");
    });
    server.start();
  }
  // Returns a copy made under the lock, so the caller can compare it while the server is still
  // running.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return targets;
  }
};

// Behind a company proxy: the proxy named in the environment carries the query, through a tunnel.
TEST(VersionClientTransport, GoesThroughTheProxyFromTheEnvironment) {
  // Names under .invalid are reserved and never resolve, so the query can get no further than the
  // proxy.
  RefusingProxy proxy;
  ProxyEnvironment environment({{"https_proxy", proxy.server.url()}});
  const auto result =
      fetchPackageInfo(real(), real(), "https://vexto-service.invalid/base", "windows", "ins-9");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("连接服务器失败：", 0), 0u) << result.error();
  // One entry shows two things: the proxy's refusal is not retried, and the proxy learns the host
  // and port but not the path or the install id, which would travel inside the tunnel.
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"CONNECT vexto-service.invalid:443"});
}

// A proxy that wants a login the program was not given says so in the same words for the query and the
// download, whether it refuses the tunnel (https) or answers a forwarded request itself (plain http): asking
// again cannot help, so it is asked once.
TEST(ProxyLogin, SaysWhereTheLoginGoes) {
  // Counts each request that reaches the proxy, so that a silent second try would show.
  std::atomic<int> requests{0};
  HttpTestServer proxy;
  proxy.on(R"(.*)", [&](const testing::TestRequest&, testing::TestConnection& connection) {
    ++requests;
    connection.respond(407, "login", "text/plain", "Proxy-Authenticate: Basic realm=\"corp\"\r\n");
  });
  proxy.start();
  ProxyEnvironment environment({{"https_proxy", proxy.url()}, {"http_proxy", proxy.url()}});
  const std::string login(PROXY_LOGIN_REQUIRED);
  // Spelled out once in full; the later checks compare with the constant, so a change of wording
  // fails in this one place.
  EXPECT_EQ(
      login,
      "代理服务器要求登录（HTTP 407）：请在 https_proxy 中写上用户名和密码（http://用户名:密码@代理:端口），"
      "或联系网络管理员。");
  // The fakes answer the program's own questions about the environment; libcurl reads the real one.
  const auto withProxies = [&](testing::FakePlatform& fake) {
    fake.system.environment["https_proxy"] = proxy.url();
    fake.system.environment["http_proxy"] = proxy.url();
  };
  testing::FakePlatform platform;
  withProxies(platform);
  const auto query =
      fetchPackageInfo(platform, platform, "https://vexto-service.invalid", "windows", "ins-1");
  EXPECT_EQ(query.error(), login);
  EXPECT_EQ(query.errorKind(), ErrorKind::Network);
  // Reads the count and resets it in one step, so each download below starts from zero.
  EXPECT_EQ(requests.exchange(0), 1);
  EXPECT_TRUE(platform.threads.sleeps().empty());
  // The two addresses take the two routes: https fails while the tunnel is being set up, and plain
  // http gets the 407 as the answer to the forwarded request.
  for (const std::string url : {"https://dl.vexto.invalid/p.rbz", "http://dl.vexto.invalid/p.rbz"}) {
    SCOPED_TRACE(url);
    testing::TempDir dir;
    testing::FakePlatform downloading;
    withProxies(downloading);
    const auto download = downloadPackage(downloading, downloading, downloading, url, dir / "p.rbz",
                                          DestinationMode::Replace, 100, [](std::uint64_t) {});
    EXPECT_EQ(download.error(), login);
    EXPECT_EQ(download.errorKind(), ErrorKind::Network);
    EXPECT_EQ(requests.exchange(0), 1);
    EXPECT_TRUE(downloading.threads.sleeps().empty());
    // The 407 came with the body "login", which must not end up as the package file.
    EXPECT_FALSE(std::filesystem::exists(dir / "p.rbz"));
  }
}

// Anything but https, or plain http to this machine, is refused before a byte is sent: the proxy, which
// would carry any attempt, sees nothing.
TEST(VersionClientSecurity, RefusesABaseWithoutHttpsBeforeConnecting) {
  RefusingProxy proxy;
  // all_proxy is set too, so that the ftp address would also reach the recording proxy if it were
  // tried.
  ProxyEnvironment environment({{"http_proxy", proxy.server.url()}, {"all_proxy", proxy.server.url()}});
  for (const std::string base :
       {"http://vexto-service.invalid", "http://192.0.2.2:8080/api", "http://127.0.0.1@vexto-service.invalid",
        "http://localhost.vexto-service.invalid", "ftp://vexto-service.invalid", "vexto-service.invalid",
        "not a url"}) {
    // The message repeats the base as it was given, not the full query address built from it.
    EXPECT_EQ(fetchPackageInfo(real(), real(), base, "windows", "i").error(),
              "版本服务地址必须使用 HTTPS：" + base);
  }
  EXPECT_TRUE(proxy.seen().empty());
}

TEST(VersionClientSecurity, RefusesARedirectToPlainHttpElsewhere) {
  RefusingProxy proxy;
  // The exemption keeps the requests to the test server direct, while a request to the redirect's
  // target would go to the proxy and be recorded. An empty record therefore proves that the
  // redirect was not followed.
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
  const auto refused = fetchPackageInfo(real(), real(), server.url("/away"), "windows", "ins-1");
  // The refused address is quoted in full, and the failure is told as a missing connection because
  // no final answer was received.
  EXPECT_EQ(refused.error(),
            "连接服务器失败：已拒绝重定向到非 HTTPS 地址 http://vexto-service.invalid/moved?platform=windows&"
            "installId=ins-1\n请检查网络后重试。");
  EXPECT_TRUE(proxy.seen().empty());
  // From loopback to loopback plain http stays allowed, for development.
  EXPECT_TRUE(fetchPackageInfo(real(), real(), server.url("/home"), "windows", "ins-1").ok());
}

#ifdef _WIN32
// Wine's sockets end a zero-linger socket in order, so the test server's reset reaches the program as a
// connection closed without an answer.
const std::string RESET_TEXT =
    "连接服务器失败：服务器 {where} 未返回任何数据就关闭了连接\n请检查网络后重试。";
#else
// Holds for a reset on plain HTTP; the TLS case further down has its own expected text, which is
// the same on both platforms.
const std::string RESET_TEXT = "连接服务器失败：与 {where} 的连接中断（连接被重置）\n请检查网络后重试。";
#endif

// A connection that fails or breaks before any answer is tried once more, after a pause; an answer, even a
// failed or broken one, is final.
TEST(VersionClientRetry, OnceMoreAfterAFailedConnectionOnly) {
  // A script for the server and the traffic it should cause. The answer receives the number of the
  // request, from 0, so that it can fail first and succeed later; requests counts what arrived,
  // and pauses lists the waits between tries.
  struct Case {
    const char* name;
    std::function<void(int request, testing::TestConnection&)> answer;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> pauses;
    std::string error;  // "{where}" stands for 127.0.0.1:port; empty: success
  };
  const auto good = [](testing::TestConnection& c) { c.respond(200, dataJson(GOOD_FIELDS)); };
  const std::vector<Case> cases = {
      {"reset, then an answer",
       [&](int n, testing::TestConnection& c) { n == 0 ? c.resetOnEnd() : good(c); },
       2,
       {std::chrono::milliseconds(1000)},
       ""},
      {"reset twice",
       [](int, testing::TestConnection& c) { c.resetOnEnd(); },
       2,
       {std::chrono::milliseconds(1000)},
       RESET_TEXT},
      {"a server error is an answer",
       [](int, testing::TestConnection& c) { c.respond(503, "{}"); },
       1,
       {},
       "服务器未返回安装包：HTTP 503"},
      {"a body cut short is an answer",
       [](int, testing::TestConnection& c) {
         // The body {"a": is 5 bytes long, so 1000 - 5 = 995 are reported missing. The head has
         // arrived, which rules out a second try.
         if (c.sendHead(200, 1000)) c.send("{\"a\":");
       },
       1,
       {},
       "读取服务器响应失败：服务器在传输完成前关闭了连接（还差 995 字节）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the request count, which the handler raises and the test reads at the end.
    std::mutex mutex;
    int requests = 0;
    HttpTestServer server;
    server.on(R"(/.*)", [&](const testing::TestRequest&, testing::TestConnection& connection) {
      int n = 0;
      {
        // The lock covers just the counter, so sending the answer does not hold it.
        std::lock_guard lock(mutex);
        n = requests++;
      }
      c.answer(n, connection);
    });
    server.start();
    // The fake threads record each sleep, which is how the pause is checked without measuring
    // time.
    testing::FakePlatform platform;
    const auto result = fetchPackageInfo(platform, platform, server.url(), "windows", "ins-1");
    std::string expected = c.error;
    // The port is known only once the server runs, so the placeholder is filled in here; 7 is the
    // length of "{where}". The empty text of the success row has none and stays empty.
    if (const auto at = expected.find("{where}"); at != std::string::npos)
      expected.replace(at, 7, "127.0.0.1:" + std::to_string(server.port()));
    if (expected.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), expected);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(static_cast<std::size_t>(requests), c.requests);
    // Compares the whole list, so a missing pause, an extra one or a different length all fail.
    EXPECT_EQ(platform.threads.sleeps(), c.pauses);
  }
  // Reset in the TLS handshake: once more, and said as a reset.
  {
    HttpTestServer resetting;
    // Far more resets than the two tries can use up, so the second try cannot succeed by chance.
    resetting.resetConnections(100);
    resetting.start();
    const std::string where = "127.0.0.1:" + std::to_string(resetting.port());
    testing::FakePlatform platform;
    // The https scheme makes the client begin a TLS handshake, so the reset strikes there rather
    // than during a plain request.
    const auto reset = fetchPackageInfo(platform, platform, "https://" + where, "windows", "ins-1");
    std::string expected = "连接服务器失败：与 {where} 的连接中断（连接被重置）\n请检查网络后重试。";
    expected.replace(expected.find("{where}"), 7, where);
    EXPECT_EQ(reset.error(), expected);
    EXPECT_EQ(platform.threads.sleeps(),
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
  }
  // Nobody listening: refused twice.
  testing::FakePlatform platform;
  const auto refused = fetchPackageInfo(platform, platform, "http://127.0.0.1:1", "windows", "ins-1");
  EXPECT_EQ(refused.error(), "连接服务器失败：无法连接到 127.0.0.1:1（连接被拒绝）\n请检查网络后重试。");
  EXPECT_EQ(refused.errorKind(), ErrorKind::Network);
  // A single pause means two tries: the client waits between them and not after the last.
  EXPECT_EQ(platform.threads.sleeps(),
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
}

// The network library's failures as people read them: what failed, and why in Chinese, the detail kept.
TEST(NetworkTexts, SayTheLibrarysFailuresInChinese) {
  // The facts of one failure and the full sentence expected for it, without the prefix that the
  // version client puts in front.
  struct Case {
    FailureFacts facts;
    std::string text;
  };
  // Fills in the four facts that the rows share; the others keep their defaults, and the special
  // cases below set them by hand.
  const auto facts = [](int code, std::string detail, std::string host, int port) {
    FailureFacts f;
    f.code = code;
    f.detail = std::move(detail);
    f.host = std::move(host);
    f.port = port;
    return f;
  };
  FailureFacts lateAnswer = facts(CURLE_OPERATION_TIMEDOUT, "Operation timed out", "dl.vexto.cn", 443);
  // Once the connection stood, a timeout is told as an unfinished transfer with its limit in
  // seconds; the row with the same code but without this flag says that connecting timed out.
  lateAnswer.connected = true;
  lateAnswer.timeoutSeconds = 120;
  FailureFacts cut = facts(CURLE_PARTIAL_FILE, "transfer closed with 5 bytes remaining to read", "h", 80);
  cut.bytesMissing = 5;
  // curl 7.88 words a refused connection only as "Couldn't connect to server"; the socket's code tells.
  FailureFacts refusedOnWindows = facts(CURLE_COULDNT_CONNECT, "Couldn't connect to server", "127.0.0.1", 1);
  refusedOnWindows.osError = 10061;
  FailureFacts tunnel =
      facts(CURLE_COULDNT_CONNECT, "CONNECT tunnel failed, response 403", "api.vexto.cn", 443);
  // A proxy status takes precedence over the library's code: the sentence then names the proxy as
  // the one refusing, not the server.
  tunnel.proxyStatus = 403;
  FailureFacts login = facts(CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407", "api.vexto.cn", 443);
  // 407 differs from other proxy refusals and gives the login advice, although the library reports
  // it here as a receive error.
  login.proxyStatus = 407;
  // A server restarting resets the handshake: said as a reset, not as a TLS fault.
  FailureFacts handshakeResetOnWindows =
      facts(CURLE_SSL_CONNECT_ERROR, "schannel: failed to receive handshake, SSL/TLS connection failed",
            "api.vexto.cn", 443);
  // The socket's code decides here, since the detail speaks only of a failed handshake and would
  // otherwise read as a TLS fault.
  handshakeResetOnWindows.osError = 10054;
  // Several rows share a code and differ in the other facts, because the code alone does not
  // settle the text. CURLE_SSL_CONNECT_ERROR is a handshake fault by default, but a reset when the
  // detail or the socket's code says so. The last row has a code without a sentence of its own,
  // and the library's detail is passed on unchanged.
  const std::vector<Case> cases = {
      {facts(CURLE_COULDNT_CONNECT,
             "Failed to connect to 127.0.0.1 port 42193 after 0 ms: Connection refused", "127.0.0.1", 42193),
       "无法连接到 127.0.0.1:42193（连接被拒绝）"},
      {facts(CURLE_COULDNT_CONNECT,
             "Failed to connect to 10.0.0.1 port 443 after 3 ms: Network is unreachable", "10.0.0.1", 443),
       "无法连接到 10.0.0.1:443（网络不可达）"},
      {refusedOnWindows, "无法连接到 127.0.0.1:1（连接被拒绝）"},
      {facts(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: api.vexto.invalid", "api.vexto.invalid",
             443),
       "无法连接到 api.vexto.invalid:443（找不到服务器 api.vexto.invalid）"},
      {facts(CURLE_OPERATION_TIMEDOUT, "Connection timed out after 15001 milliseconds", "api.vexto.cn", 443),
       "无法连接到 api.vexto.cn:443（连接超时）"},
      {lateAnswer, "服务器 dl.vexto.cn:443 未在 120 秒内传完（传输超时）"},
      {facts(CURLE_PEER_FAILED_VERIFICATION,
             "SSL certificate problem: unable to get local issuer certificate", "api.vexto.cn", 443),
       "无法安全连接到 api.vexto.cn:443（服务器证书无法验证：SSL certificate problem: unable to get local "
       "issuer "
       "certificate）"},
      {facts(CURLE_SSL_CONNECT_ERROR, "schannel: failed to receive handshake", "api.vexto.cn", 443),
       "无法安全连接到 api.vexto.cn:443（TLS 握手失败：schannel: failed to receive handshake）"},
      {facts(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", "h", 80),
       "与 h:80 的连接中断（连接被重置）"},
      {facts(CURLE_RECV_ERROR, "Recv failure: Connection was reset", "h", 80),
       "与 h:80 的连接中断（连接被重置）"},
      {cut, "服务器在传输完成前关闭了连接（还差 5 字节）"},
      {facts(CURLE_GOT_NOTHING, "Empty reply from server", "h", 80),
       "服务器 h:80 未返回任何数据就关闭了连接"},
      {tunnel, "代理服务器拒绝连接到 api.vexto.cn:443（HTTP 403）"},
      {login, std::string(PROXY_LOGIN_REQUIRED)},
      {facts(CURLE_SSL_CONNECT_ERROR, "Recv failure: Connection reset by peer", "api.vexto.cn", 443),
       "与 api.vexto.cn:443 的连接中断（连接被重置）"},
      {handshakeResetOnWindows, "与 api.vexto.cn:443 的连接中断（连接被重置）"},
      {facts(CURLE_UNSUPPORTED_PROTOCOL, "Protocol \"ftp\" not supported", "h", 21),
       "不支持的地址（Protocol \"ftp\" not supported）"},
      {facts(CURLE_FUNCTION_NOT_FOUND, "A required function in the library was not found", "h", 80),
       "A required function in the library was not found"},
  };
  // The detail is printed on failure because the code would not tell the rows apart.
  for (const Case& c : cases) EXPECT_EQ(describeFailure(c.facts), c.text) << c.facts.detail;
}

}  // namespace
}  // namespace vexto::api
