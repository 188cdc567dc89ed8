#include "api/download.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/download_internal.h"
#include "fake_platform.h"
#include "http_test_server.h"
#include "platform/platform.h"
#include "test_support.h"

namespace vexto::api {
namespace {

using testing::HttpTestServer;
using namespace std::chrono_literals;

TEST(DownloadProgressText, NamesVersionAndBothCounts) {
  EXPECT_EQ(downloadProgressText("2.1.0", 1048575, 5767168), "正在下载 Vexto 2.1.0… 1024 KB / 5.5 MB");
  EXPECT_EQ(downloadProgressText("", 0, 1), "正在下载 Vexto … 0 KB / 0 KB");
}

std::string randomBytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using testing::TestConnection;
    using testing::TestRequest;
    server.on("/package", [this](const TestRequest&, TestConnection& c) { c.respond(200, payload, BINARY); });
    server.on("/gzip", [this](const TestRequest&, TestConnection& c) {
      c.respond(200, testing::gzipped(payload), BINARY, "Content-Encoding: gzip\r\n");
    });
    server.on("/empty", [](const TestRequest&, TestConnection& c) { c.respond(200, "", BINARY); });
    server.on("/missing",
              [](const TestRequest&, TestConnection& c) { c.respond(404, "not here", "text/plain"); });
    server.on(R"(/hop/(\d+))", [this](const TestRequest& request, TestConnection& c) {
      const int left = std::stoi(request.matches[1]);
      c.redirect(left == 0 ? otherHostUrl("/package") : server.url("/hop/" + std::to_string(left - 1)));
    });
    server.on("/to-missing",
              [this](const TestRequest&, TestConnection& c) { c.redirect(otherHostUrl("/missing")); });
    server.on("/cut", [this](const TestRequest&, TestConnection& c) {
      if (c.sendHead(200, payload.size())) c.send(std::string_view(payload).substr(0, 300000));
    });
    server.on("/trickle", [](const TestRequest&, TestConnection& c) {
      if (!c.sendHead(200, std::nullopt)) return;
      while (c.send("0123456789")) std::this_thread::sleep_for(50ms);
    });
    // A small announcement with a body that would fill the disk: 64 MiB of zeros in a 64 KiB gzip stream,
    // and a body that never ends.
    server.on("/bomb", [](const TestRequest&, TestConnection& c) {
      c.respond(200, testing::gzipped(std::string(64u << 20, '\0')), BINARY, "Content-Encoding: gzip\r\n");
    });
    server.on("/endless", [](const TestRequest&, TestConnection& c) {
      if (!c.sendHead(200, std::nullopt)) return;
      const std::string piece(65536, 'x');
      while (c.send(piece)) {
      }
    });
    server.start();
    // A second server, reached by another host name: redirects across hosts.
    other.on("/package", [this](const TestRequest&, TestConnection& c) { c.respond(200, payload, BINARY); });
    other.on("/missing", [](const TestRequest&, TestConnection& c) { c.respond(404, "", "text/plain"); });
    other.start();
  }
  std::string otherHostUrl(const std::string& path) const {
    return "http://localhost:" + std::to_string(other.port()) + path;
  }

  static constexpr const char* BINARY = "application/octet-stream";
  struct Run {
    Result<std::uint64_t> result = Error{""};
    std::vector<std::uint64_t> progress;
  };
  Run download(const std::string& url, const std::filesystem::path& destination,
               const HttpSettings& settings = PRODUCT_HTTP_SETTINGS, std::uint64_t maxBytes = UINT64_MAX) {
    Run run;
    run.result = downloadPackageWith(platform, platform, platform, settings, url, destination,
                                     DestinationMode::Replace, maxBytes,
                                     [&](std::uint64_t received) { run.progress.push_back(received); });
    return run;
  }

  const std::string payload = randomBytes(3 * 1024 * 1024 + 17);
  testing::TempDir dir;
  testing::FakePlatform platform;  // pauses between tries take no time
  HttpTestServer server;
  HttpTestServer other;
};

TEST_F(DownloadTest, WritesTheBodyAndReportsARisingCount) {
  for (const std::string path : {"/package", "/gzip", "/hop/9"}) {
    SCOPED_TRACE(path);
    const auto destination = dir / "vexto.rbz";
    testing::writeFile(destination, std::string(5000000, 'x'));  // a leftover is emptied
    const Run run = download(server.url(path), destination);
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(*run.result, payload.size());
    EXPECT_TRUE(testing::readFile(destination) == payload);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), payload.size());
    for (std::size_t i = 1; i < run.progress.size(); ++i) EXPECT_GT(run.progress[i], run.progress[i - 1]);
    EXPECT_LE(run.progress.front(), 262144u);
  }
}

TEST_F(DownloadTest, EmptyBodyMakesAnEmptyFile) {
  const auto destination = dir / "empty.rbz";
  const Run run = download(server.url("/empty"), destination);
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  EXPECT_EQ(*run.result, 0u);
  EXPECT_TRUE(run.progress.empty());
  EXPECT_TRUE(std::filesystem::exists(destination));
  EXPECT_EQ(std::filesystem::file_size(destination), 0u);
}

TEST_F(DownloadTest, StatusOtherThan200CreatesNoFile) {
  for (const std::string path : {"/missing", "/to-missing", "/nowhere"}) {
    const auto destination = dir / "never.rbz";
    const Run run = download(server.url(path), destination);
    ASSERT_FALSE(run.result.ok()) << path;
    EXPECT_EQ(run.result.error(), "下载失败：服务器返回 HTTP 404") << path;
    EXPECT_FALSE(std::filesystem::exists(destination)) << path;
    EXPECT_TRUE(run.progress.empty());
  }
}

TEST_F(DownloadTest, NoResponseIsADownloadFailure) {
  for (const std::string& url :
       {server.url("/hop/10"), std::string("http://127.0.0.1:1/x"), std::string("::")}) {
    const Run run = download(url, dir / "none.rbz");
    ASSERT_FALSE(run.result.ok()) << url;
    EXPECT_EQ(run.result.error().rfind("下载失败：", 0), 0u) << run.result.error();
    EXPECT_EQ(run.result.error().find("服务器返回"), std::string::npos) << run.result.error();
  }
}

TEST_F(DownloadTest, BrokenOrEndlessBodiesAreInterrupted) {
  const HttpSettings shortLimits{std::chrono::milliseconds(800), std::chrono::milliseconds(500)};
  // (The cut body, served without ranges, is asked for again; the pauses take no time on the fake's clock.)
  for (const std::string path : {"/cut", "/trickle"}) {
    const auto destination = dir / "part.rbz";
    const auto started = std::chrono::steady_clock::now();
    const Run run = download(server.url(path), destination, shortLimits);
    ASSERT_FALSE(run.result.ok()) << path;
    EXPECT_EQ(run.result.error().rfind("下载中断：", 0), 0u) << run.result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // What was written stays.
    ASSERT_FALSE(run.progress.empty()) << path;
    EXPECT_EQ(std::filesystem::file_size(destination), run.progress.back()) << path;
  }
}

// A body longer than announced stops as soon as it passes the announcement: the count is what arrived by
// then, and nothing past the announced size is written.
TEST_F(DownloadTest, StopsAsSoonAsTheBodyPassesTheAnnouncedSize) {
  for (const std::string path : {"/bomb", "/endless", "/package"}) {
    SCOPED_TRACE(path);
    const auto destination = dir / "over.rbz";
    const std::uint64_t announced = path == "/package" ? payload.size() - 1 : 238;
    const Run run = download(server.url(path), destination, PRODUCT_HTTP_SETTINGS, announced);
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_GT(*run.result, announced);
    EXPECT_LT(*run.result, announced + (1u << 20));
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), *run.result);
    std::error_code absent;
    const auto written = std::filesystem::file_size(destination, absent);
    EXPECT_LE(absent ? 0 : written, announced);
  }
  // Exactly the announced size is no overrun.
  const Run exact =
      download(server.url("/package"), dir / "exact.rbz", PRODUCT_HTTP_SETTINGS, payload.size());
  ASSERT_TRUE(exact.result.ok()) << exact.result.error();
  EXPECT_EQ(*exact.result, payload.size());
  EXPECT_TRUE(testing::readFile(dir / "exact.rbz") == payload);
}

TEST_F(DownloadTest, UnwritableDestinationNamesThePath) {
  const auto destination = dir / "no-such-folder" / "vexto.rbz";
  const Run run = download(server.url("/package"), destination);
  ASSERT_FALSE(run.result.ok());
  const std::string prefix = "无法写入临时文件 " + platform::pathToText(destination) + "：";
  EXPECT_EQ(run.result.error().rfind(prefix, 0), 0u) << run.result.error();
  EXPECT_NE(run.result.error().find("(os error "), std::string::npos) << run.result.error();
  // Also for an empty body, where the file is made only at the end.
  const Run empty = download(server.url("/empty"), destination);
  EXPECT_EQ(empty.result.error().rfind(prefix, 0), 0u) << empty.result.error();
}

}  // namespace
}  // namespace vexto::api

namespace vexto::api {
namespace {

using testing::FileAnswer;
using testing::TestConnection;
using testing::TestRequest;
using namespace std::chrono_literals;

// How the test server's reset before a plain request's answer reaches the program. Wine's sockets end a
// zero-linger socket in order, so there it arrives as a connection closed without an answer. (In the TLS
// handshake Wine's Schannel still sees the reset.)
#ifdef _WIN32
const std::string RESET_BEFORE_ANSWER = "下载失败：服务器 {where} 未返回任何数据就关闭了连接";
#else
const std::string RESET_BEFORE_ANSWER = "下载失败：与 {where} 的连接中断（连接被重置）";
#endif

// A server whose every answer to GET /file a test scripts: by the request's number (from 0) and the first
// byte it asks for. It keeps each request's Range and If-Range headers ("" when none). The body may change
// from one request on (changeBody), as a file replaced on the server does.
class ScriptedFileServer {
 public:
  using Script = std::function<FileAnswer(int request, std::uint64_t from)>;
  ScriptedFileServer(std::string body, Script script) : body_(std::move(body)), script_(std::move(script)) {
    server_.on("/file", [this](const TestRequest& request, TestConnection& connection) {
      const std::string range = request.header("range");
      int number = 0;
      std::string body;
      {
        std::lock_guard lock(mutex_);
        number = static_cast<int>(ranges_.size());
        ranges_.push_back(range);
        ifRanges_.push_back(request.header("if-range"));
        body = number >= changeAt_ ? changed_ : body_;
      }
      const std::uint64_t from = range.empty() ? 0 : std::stoull(range.substr(6));
      connection.serveFile(request, body, script_(number, from));
    });
    server_.start();
  }
  void changeBody(int fromRequest, std::string body) {
    std::lock_guard lock(mutex_);
    changeAt_ = fromRequest;
    changed_ = std::move(body);
  }
  std::string url() const { return server_.url("/file"); }
  std::vector<std::string> ranges() {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  std::vector<std::string> ifRanges() {
    std::lock_guard lock(mutex_);
    return ifRanges_;
  }

 private:
  std::string body_;
  Script script_;
  std::mutex mutex_;
  std::vector<std::string> ranges_;
  std::vector<std::string> ifRanges_;
  int changeAt_ = INT_MAX;
  std::string changed_;
  testing::HttpTestServer server_;  // last: it stops before what its handler reads goes away
};

FileAnswer whole(bool ranges = true) {
  FileAnswer answer;
  answer.ranges = ranges;
  return answer;
}
FileAnswer endingAt(std::uint64_t offset, bool ranges = true) {
  FileAnswer answer;
  answer.ranges = ranges;
  answer.endAt = offset;
  return answer;
}

struct Outcome {
  Result<std::uint64_t> result = Error{""};
  std::vector<std::uint64_t> progress;
  std::vector<std::chrono::milliseconds> pauses;
  std::string file;
};

Outcome downloadFrom(const std::string& url, const std::filesystem::path& destination,
                     testing::FakePlatform& platform, std::uint64_t maxBytes,
                     const HttpSettings& settings = PRODUCT_HTTP_SETTINGS, DownloadStop* stop = nullptr) {
  Outcome outcome;
  outcome.result = downloadPackageWith(
      platform, platform, platform, settings, url, destination, DestinationMode::CreateNew, maxBytes,
      [&](std::uint64_t count) { outcome.progress.push_back(count); }, stop);
  outcome.pauses = platform.threads.sleeps();
  if (std::filesystem::exists(destination)) outcome.file = testing::readFile(destination);
  return outcome;
}

// How many times the running count went back (a start from zero).
int startsOver(const std::vector<std::uint64_t>& progress) {
  int count = 0;
  for (std::size_t i = 1; i < progress.size(); ++i) count += progress[i] < progress[i - 1];
  return count;
}

// A body cut off, at one point or several, is completed: continued by range where the server serves
// ranges (no pause, the count never goes back), asked for again from the start where it does not.
TEST(DownloadResumes, CompletesCutBodies) {
  const std::string payload = randomBytes(3 * 1024 * 1024 + 17);
  const std::uint64_t size = payload.size();
  const auto range = [](std::uint64_t from) { return "bytes=" + std::to_string(from) + "-"; };
  struct Case {
    const char* name;
    ScriptedFileServer::Script script;
    std::vector<std::string> ranges;  // "?" where the reset leaves the exact count open
    int startsOver;                   // -1: a reset may come before any byte arrived, or after

    std::vector<std::chrono::milliseconds> pauses;
  };
  const std::vector<Case> cases = {
      {"ranges, cut at three points",
       [](int n, std::uint64_t) {
         const std::uint64_t cuts[] = {100000, 1000000, 2500000};
         return n < 3 ? endingAt(cuts[n]) : whole();
       },
       {"", range(100000), range(1000000), range(2500000)},
       0,
       {}},
      {"ranges, cut in the first piece and one byte before the end",
       [size](int n, std::uint64_t) { return n == 0   ? endingAt(1)
                                             : n == 1 ? endingAt(size - 1)
                                                      : whole(); },
       {"", range(1), range(size - 1)},
       0,
       {}},
      {"ranges, a reset",
       [](int n, std::uint64_t) {
         FileAnswer answer = n == 0 ? endingAt(500000) : whole();
         answer.reset = n == 0;
         return answer;
       },
       {"", "?"},
       0,
       {}},
      {"no ranges, cut then whole",
       [](int n, std::uint64_t) { return n == 0 ? endingAt(300000, false) : whole(false); },
       {"", ""},
       1,
       {1000ms}},
      {"no ranges, a reset",
       [](int n, std::uint64_t) {
         FileAnswer answer = n == 0 ? endingAt(500000, false) : whole(false);
         answer.reset = n == 0;
         return answer;
       },
       {"", ""},
       -1,
       {1000ms}},
      {"no ranges, cut twice",
       [](int n, std::uint64_t) { return n < 2 ? endingAt(300000 * (n + 1), false) : whole(false); },
       {"", "", ""},
       2,
       {1000ms, 2000ms}},
      {"a 206 with a wrong Content-Range starts over",
       [size](int n, std::uint64_t) {
         if (n == 0) return endingAt(100000);
         FileAnswer answer = whole();
         if (n == 1) answer.wrongRange = "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size);
         return answer;
       },
       {"", range(100000), ""},
       1,
       {1000ms}},
      {"a 200 to a range request starts over",
       [](int n, std::uint64_t) { return n == 0 ? endingAt(100000) : whole(false); },
       {"", range(100000)},
       1,
       {}},
      {"a 503 is asked again",
       [](int n, std::uint64_t) {
         FileAnswer answer = whole();
         if (n == 0) answer.status = 503;
         return answer;
       },
       {"", ""},
       0,
       {1000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFileServer server(payload, c.script);
    testing::TempDir dir;
    testing::FakePlatform platform;
    const Outcome outcome = downloadFrom(server.url(), dir / "vexto.rbz", platform, size);
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
    EXPECT_EQ(*outcome.result, size);
    EXPECT_TRUE(outcome.file == payload);
    const std::vector<std::string> ranges = server.ranges();
    ASSERT_EQ(ranges.size(), c.ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (c.ranges[i] != "?") {
        EXPECT_EQ(ranges[i], c.ranges[i]) << i;
      }
    }
    if (c.startsOver >= 0) {
      EXPECT_EQ(startsOver(outcome.progress), c.startsOver);
    } else {
      EXPECT_LE(startsOver(outcome.progress), 1);
    }
    EXPECT_EQ(outcome.progress.back(), size);
    // After a reset the bytes that had arrived decide; the count above still may not go back.
    if (c.ranges.back() != "?") {
      EXPECT_EQ(outcome.pauses, c.pauses);
    }
  }
}

// A server that keeps failing ends the download after three tries in a row without a new byte, with the
// last try's reason; the pauses between them grow.
TEST(DownloadResumes, GivesUpAfterThreeTriesWithoutProgress) {
  const std::string payload = randomBytes(1024 * 1024);
  const std::uint64_t size = payload.size();
  struct Case {
    const char* name;
    ScriptedFileServer::Script script;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> pauses;
    std::string error;
    std::size_t fileSize;
  };
  const std::vector<Case> cases = {
      {"no ranges, always cut at the same point",
       [](int, std::uint64_t) { return endingAt(300000, false); },
       4,
       {1000ms, 2000ms, 4000ms},
       "下载中断：服务器在传输完成前关闭了连接（还差 " + std::to_string(size - 300000) + " 字节）",
       300000},
      {"ranges, never a byte",
       [](int, std::uint64_t) { return endingAt(0); },
       3,
       {1000ms, 2000ms},
       "下载中断：服务器在传输完成前关闭了连接（还差 " + std::to_string(size) + " 字节）",
       0},
      {"always 503",
       [](int, std::uint64_t) {
         FileAnswer answer;
         answer.status = 503;
         return answer;
       },
       3,
       {1000ms, 2000ms},
       "下载失败：服务器返回 HTTP 503",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFileServer server(payload, c.script);
    testing::TempDir dir;
    testing::FakePlatform platform;
    const Outcome outcome = downloadFrom(server.url(), dir / "vexto.rbz", platform, size);
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error(), c.error);
    EXPECT_EQ(outcome.result.errorKind(), ErrorKind::Network);
    EXPECT_EQ(server.ranges().size(), c.requests);
    EXPECT_EQ(outcome.pauses, c.pauses);
    EXPECT_EQ(outcome.file.size(), c.fileSize);  // what arrived stays
  }
  // An answer that asking again will not change is final at once.
  ScriptedFileServer missing(payload, [](int, std::uint64_t) {
    FileAnswer answer;
    answer.status = 404;
    return answer;
  });
  testing::TempDir dir;
  testing::FakePlatform platform;
  const Outcome outcome = downloadFrom(missing.url(), dir / "vexto.rbz", platform, size);
  EXPECT_EQ(outcome.result.error(), "下载失败：服务器返回 HTTP 404");
  EXPECT_EQ(missing.ranges().size(), 1u);
  EXPECT_TRUE(outcome.pauses.empty());
}

// Every continuation names the version of the file its bytes came from, so that a server whose file was
// replaced sends the new one whole: the strong ETag of the answer that began the file, else its
// Last-Modified date. With neither there is nothing to name, and a cut body is asked for from the start.
TEST(DownloadResumes, EveryRangeNamesTheVersionOfTheFile) {
  const std::string payload = randomBytes(1024 * 1024);
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  struct Case {
    const char* name;
    std::string etag;
    std::string lastModified;
    std::string range;    // the second request's Range
    std::string ifRange;  // and its If-Range
    std::vector<std::chrono::milliseconds> pauses;
  };
  const std::vector<Case> cases = {
      {"an ETag", "\"5f3-abc\"", "", "bytes=100000-", "\"5f3-abc\"", {}},
      {"a Last-Modified date", "", date, "bytes=100000-", date, {}},
      {"both: the ETag", "\"5f3-abc\"", date, "bytes=100000-", "\"5f3-abc\"", {}},
      {"a weak ETag: the date", "W/\"5f3\"", date, "bytes=100000-", date, {}},
      {"a weak ETag alone: from the start", "W/\"5f3\"", "", "", "", {1000ms}},
      {"neither: from the start", "", "", "", "", {1000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFileServer server(payload, [&c](int n, std::uint64_t) {
      FileAnswer answer = n == 0 ? endingAt(100000) : whole();
      answer.etag = c.etag;
      answer.lastModified = c.lastModified;
      return answer;
    });
    testing::TempDir dir;
    testing::FakePlatform platform;
    const Outcome outcome = downloadFrom(server.url(), dir / "vexto.rbz", platform, payload.size());
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
    EXPECT_TRUE(outcome.file == payload);
    EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", c.range}));
    EXPECT_EQ(server.ifRanges(), (std::vector<std::string>{"", c.ifRange}));
    EXPECT_EQ(outcome.pauses, c.pauses);
  }
}

// The file is replaced on the server between the first answer and the continuation: the result is the new
// file whole, never the old one's first bytes joined to the new one's rest. A server that honours If-Range
// sends the new file with 200; one that ignores it sends a 206 of the new version, which is not kept.
TEST(DownloadResumes, AFileReplacedMeanwhileComesWhole) {
  const std::string before = randomBytes(1024 * 1024);
  const std::string after(before.rbegin(), before.rend());
  const std::string date1 = "Wed, 21 Oct 2015 07:28:00 GMT";
  const std::string date2 = "Thu, 22 Oct 2015 07:28:00 GMT";
  struct Case {
    const char* name;
    FileAnswer first;  // cut at 100000
    FileAnswer later;
    std::vector<std::string> ranges;
    std::vector<std::string> ifRanges;
    std::vector<std::chrono::milliseconds> pauses;
  };
  const auto version = [](std::string etag, std::string lastModified, bool ignoresIfRange = false) {
    FileAnswer answer;
    answer.etag = std::move(etag);
    answer.lastModified = std::move(lastModified);
    answer.ignoresIfRange = ignoresIfRange;
    return answer;
  };
  FileAnswer firstByTag = version("\"v1\"", "");
  firstByTag.endAt = 100000;
  FileAnswer firstByDate = version("", date1);
  firstByDate.endAt = 100000;
  const std::vector<Case> cases = {
      {"by ETag, answered with 200",
       firstByTag,
       version("\"v2\"", ""),
       {"", "bytes=100000-"},
       {"", "\"v1\""},
       {}},
      {"by date, answered with 200", firstByDate, version("", date2), {"", "bytes=100000-"}, {"", date1}, {}},
      {"If-Range ignored: a 206 of another ETag",
       firstByTag,
       version("\"v2\"", "", true),
       {"", "bytes=100000-", ""},
       {"", "\"v1\"", ""},
       {1000ms}},
      {"If-Range ignored: a 206 of another date",
       firstByDate,
       version("", date2, true),
       {"", "bytes=100000-", ""},
       {"", date1, ""},
       {1000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFileServer server(before, [&c](int n, std::uint64_t) { return n == 0 ? c.first : c.later; });
    server.changeBody(1, after);
    testing::TempDir dir;
    testing::FakePlatform platform;
    const Outcome outcome = downloadFrom(server.url(), dir / "vexto.rbz", platform, after.size());
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
    EXPECT_EQ(*outcome.result, after.size());
    EXPECT_TRUE(outcome.file == after);
    EXPECT_EQ(server.ranges(), c.ranges);
    EXPECT_EQ(server.ifRanges(), c.ifRanges);
    EXPECT_EQ(startsOver(outcome.progress), 1);
    EXPECT_EQ(outcome.pauses, c.pauses);
  }
}

// A port where nothing listens any more: connections to it are refused.
int closedPort() {
  testing::HttpTestServer gone;
  gone.start();
  return gone.port();
}

// A server that restarts: connections refused while it is down are asked for again after the pauses of a
// body cut short, and the download completes once it is back (here, after the first pause).
TEST(DownloadResumes, ARefusedConnectionIsAskedAgain) {
  const std::string payload = randomBytes(100000);
  const int port = closedPort();
  testing::HttpTestServer back;
  back.on("/file", [&](const TestRequest& request, TestConnection& connection) {
    connection.serveFile(request, payload, whole());
  });
  testing::TempDir dir;
  testing::FakePlatform platform;
  platform.threads.onSleep = [&, started = false]() mutable {
    if (!std::exchange(started, true)) back.start(port);
  };
  const Outcome outcome = downloadFrom("http://127.0.0.1:" + std::to_string(port) + "/file",
                                       dir / "vexto.rbz", platform, payload.size());
  ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
  EXPECT_TRUE(outcome.file == payload);
  EXPECT_EQ(outcome.pauses, std::vector<std::chrono::milliseconds>{1000ms});
}

// A server that stays down, or resets every connection before answering (during the TLS handshake too),
// ends the download after three tries without a byte, with a message that names what happened: a reset is
// no certificate or TLS fault.
TEST(DownloadResumes, RefusedOrResetConnectionsGiveUpAfterThreeTries) {
  struct Case {
    const char* name;
    const char* scheme;
    int resets;         // -1: nothing listens
    std::string error;  // "{where}" stands for 127.0.0.1:port
  };
  const std::vector<Case> cases = {
      {"refused", "http", -1, "下载失败：无法连接到 {where}（连接被拒绝）"},
      {"reset before an answer", "http", 100, RESET_BEFORE_ANSWER},
      {"reset in the TLS handshake", "https", 100, "下载失败：与 {where} 的连接中断（连接被重置）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HttpTestServer server;
    server.resetConnections(c.resets);
    int port = 0;
    if (c.resets < 0) {
      port = closedPort();
    } else {
      server.start();
      port = server.port();
    }
    const std::string where = "127.0.0.1:" + std::to_string(port);
    testing::TempDir dir;
    testing::FakePlatform platform;
    const Outcome outcome =
        downloadFrom(std::string(c.scheme) + "://" + where + "/file", dir / "vexto.rbz", platform, 1000);
    ASSERT_FALSE(outcome.result.ok());
    std::string expected = c.error;
    expected.replace(expected.find("{where}"), 7, where);
    EXPECT_EQ(outcome.result.error(), expected);
    EXPECT_EQ(outcome.result.errorKind(), ErrorKind::Network);
    EXPECT_EQ(outcome.pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
    EXPECT_FALSE(std::filesystem::exists(dir / "vexto.rbz"));
  }
}

#ifndef _WIN32
// A connection not made within the connect limit is tried again after the pauses, and the last try's
// reason ends it. Linux drops the handshakes a listener cannot queue: one that never accepts, its queue
// (of one) taken, answers no one.
TEST(DownloadResumes, AConnectTimeOutIsAskedAgain) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  testing::TempDir dir;
  testing::FakePlatform platform;
  const HttpSettings shortConnect{std::chrono::milliseconds(5000), std::chrono::milliseconds(300)};
  const Outcome outcome =
      downloadFrom("http://" + where + "/file", dir / "vexto.rbz", platform, 1000, shortConnect);
  ::close(queued);
  ::close(listener);
  ASSERT_FALSE(outcome.result.ok());
  EXPECT_EQ(outcome.result.error(), "下载失败：无法连接到 " + where + "（连接超时）");
  EXPECT_EQ(outcome.result.errorKind(), ErrorKind::Network);
  EXPECT_EQ(outcome.pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
  EXPECT_FALSE(std::filesystem::exists(dir / "vexto.rbz"));
}
#endif

// A server that cuts every answer after a few bytes makes progress every time, so only the ceiling on the
// whole download ends it: half an hour and more for a large package, on a clock that here runs ten seconds
// a reading.
TEST(DownloadResumes, TheWholeDownloadHasACeiling) {
  EXPECT_EQ(downloadTimeCeiling(0), 1800s);
  EXPECT_EQ(downloadTimeCeiling(20 * 1024 * 1024), 1800s + 640s);
  const std::string payload = randomBytes(1024 * 1024);
  ScriptedFileServer server(payload, [](int, std::uint64_t from) { return endingAt(from + 1000); });
  testing::TempDir dir;
  testing::FakePlatform platform;
  platform.threads.advanceClockOnEveryReading(10s);
  const Outcome outcome = downloadFrom(server.url(), dir / "vexto.rbz", platform, payload.size());
  ASSERT_FALSE(outcome.result.ok());
  const std::size_t requests = server.ranges().size();
  const std::uint64_t ceilingReadings = downloadTimeCeiling(payload.size()) / 10s;
  EXPECT_GT(requests, 3u);
  EXPECT_LE(requests, ceilingReadings + 2);
  EXPECT_EQ(outcome.file.size(), requests * 1000);
  EXPECT_TRUE(outcome.file == payload.substr(0, outcome.file.size()));
  EXPECT_EQ(outcome.result.error(), "下载中断：服务器在传输完成前关闭了连接（还差 " +
                                        std::to_string(payload.size() - outcome.file.size()) + " 字节）");
}

// A body still arriving when an exchange reaches its time limit goes on in the next exchange where the
// server serves ranges; where it does not, the time limit still ends the download (BrokenOrEndlessBodies).
TEST(DownloadResumes, ContinuesABodyStillArrivingAtTheTimeLimit) {
  const std::string payload = randomBytes(3000);
  ScriptedFileServer server(payload, [](int, std::uint64_t) {
    FileAnswer slow = whole();
    slow.piece = 100;
    slow.pause = 50ms;
    return slow;
  });
  testing::TempDir dir;
  testing::FakePlatform platform;
  const HttpSettings shortLimits{std::chrono::milliseconds(700), std::chrono::milliseconds(700)};
  const Outcome outcome = downloadFrom(server.url(), dir / "p.rbz", platform, payload.size(), shortLimits);
  ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
  EXPECT_TRUE(outcome.file == payload);
  EXPECT_GE(server.ranges().size(), 2u);
  EXPECT_EQ(startsOver(outcome.progress), 0);
  EXPECT_TRUE(outcome.pauses.empty());
}

// A disk that fills during the download ends it at once, as a full disk and not a network failure.
TEST(DownloadResumes, AFullDiskIsNotAskedAgain) {
  const std::string payload = randomBytes(300000);
  ScriptedFileServer server(payload, [](int, std::uint64_t) { return whole(); });
  testing::TempDir dir;
  testing::FakePlatform platform;
  platform.files.diskFullAfterBytes = 1000;
  const Outcome outcome = downloadFrom(server.url(), dir / "full.rbz", platform, payload.size());
  ASSERT_FALSE(outcome.result.ok());
  EXPECT_EQ(outcome.result.error(),
            "写入临时文件 " + platform::pathToText(dir / "full.rbz") + " 失败：" +
                platform::errorText(platform::fileFaultError(platform::FileFault::DiskFull)));
  EXPECT_EQ(outcome.result.errorKind(), ErrorKind::NoSpace);
  EXPECT_EQ(server.ranges().size(), 1u);
}

// The run's own file is made new: whatever is at its name already is not written through.
TEST(DownloadResumes, ANewFileIsNeverAnOldOne) {
  const std::string payload = randomBytes(1000);
  ScriptedFileServer server(payload, [](int, std::uint64_t) { return whole(); });
  testing::TempDir dir;
  testing::writeFile(dir / "taken.rbz", "someone else's");
  testing::FakePlatform platform;
  const Outcome outcome = downloadFrom(server.url(), dir / "taken.rbz", platform, payload.size());
  ASSERT_FALSE(outcome.result.ok());
#ifdef _WIN32
  const std::string exists =
      platform::osErrorText(80);  // ERROR_FILE_EXISTS, CreateFileW's CREATE_NEW refusal
#else
  const std::string exists =
      platform::errorText(platform::fileFaultError(platform::FileFault::AlreadyExists));
#endif
  EXPECT_EQ(outcome.result.error(),
            "无法写入临时文件 " + platform::pathToText(dir / "taken.rbz") + "：" + exists);
  EXPECT_EQ(outcome.file, "someone else's");
}

// The program ends while the download runs: it stops the download and removes the file, and whatever the
// answer does next, the file is not made again. The answer is held until the stop, before its first byte
// or after some bytes are in the file; then comes the rest, or the connection closes short (served without
// ranges, which would start over from the start).
TEST(DownloadStops, AStoppedDownloadNeverMakesItsFileAgain) {
  const std::string payload = randomBytes(1024 * 1024);
  constexpr std::size_t FIRST_BYTES = 100000;
  enum class Hold { BeforeTheFirstByte, ThenTheRest, ThenACut };
  const struct {
    const char* name;
    Hold hold;
  } cases[] = {
      {"held before the first byte", Hold::BeforeTheFirstByte},
      {"held after some bytes, then the rest", Hold::ThenTheRest},
      {"held after some bytes, then cut", Hold::ThenACut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> held;  // the download has all it gets before the stop
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> requests{0};
    testing::HttpTestServer server;
    server.on("/file", [&](const TestRequest&, TestConnection& connection) {
      if (requests++ > 0 || c.hold == Hold::BeforeTheFirstByte) {
        if (c.hold == Hold::BeforeTheFirstByte) {
          held.set_value();
          released.wait();
        }
        connection.respond(200, payload, "application/octet-stream");
        return;
      }
      if (!connection.sendHead(200, payload.size()) ||
          !connection.send(std::string_view(payload).substr(0, FIRST_BYTES)))
        return;
      released.wait();
      if (c.hold == Hold::ThenTheRest) connection.send(std::string_view(payload).substr(FIRST_BYTES));
    });
    server.start();
    testing::TempDir dir;
    const auto destination = dir / "vexto.rbz";
    testing::FakePlatform platform;
    DownloadStop stop;
    Result<std::uint64_t> result = Error{""};
    std::thread downloading([&] {
      bool told = false;
      result = downloadPackageWith(
          platform, platform, platform, PRODUCT_HTTP_SETTINGS, server.url("/file"), destination,
          DestinationMode::CreateNew, payload.size(),
          [&](std::uint64_t count) {
            if (told || c.hold == Hold::BeforeTheFirstByte || count < FIRST_BYTES) return;
            told = true;
            held.set_value();
          },
          &stop);
    });
    held.get_future().wait();
    const bool madeBeforeTheStop = std::filesystem::exists(destination);
    bool removed = false;
    stop.stop([&] { removed = !platform.removeFile(destination); });
    release.set_value();
    downloading.join();
    EXPECT_EQ(madeBeforeTheStop, c.hold != Hold::BeforeTheFirstByte);
    EXPECT_EQ(removed, madeBeforeTheStop);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "下载已取消");
    EXPECT_EQ(result.errorKind(), ErrorKind::Other);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_EQ(requests.load(), 1);
    EXPECT_TRUE(platform.threads.sleeps().empty());  // no pause once stopped
  }
}

// A stop in the pause before a start-over, or before the download begins, ends it there: no further
// request, no file.
TEST(DownloadStops, AStopBeforeATryEndsTheDownload) {
  const std::string payload = randomBytes(1024 * 1024);
  for (const bool inThePause : {true, false}) {
    SCOPED_TRACE(inThePause ? "in the pause after a cut" : "before the first try");
    ScriptedFileServer server(
        payload, [](int n, std::uint64_t) { return n == 0 ? endingAt(300000, false) : whole(false); });
    testing::TempDir dir;
    const auto destination = dir / "vexto.rbz";
    testing::FakePlatform platform;
    DownloadStop stop;
    const auto removeTheFile = [&] { (void)platform.removeFile(destination); };
    if (inThePause) {
      platform.threads.onSleep = [&] { stop.stop(removeTheFile); };
    } else {
      stop.stop(removeTheFile);
    }
    const Outcome outcome =
        downloadFrom(server.url(), destination, platform, payload.size(), PRODUCT_HTTP_SETTINGS, &stop);
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error(), "下载已取消");
    EXPECT_EQ(outcome.result.errorKind(), ErrorKind::Other);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_EQ(server.ranges().size(), inThePause ? 1u : 0u);
    EXPECT_EQ(outcome.pauses, inThePause ? std::vector<std::chrono::milliseconds>{1000ms}
                                         : std::vector<std::chrono::milliseconds>{});
  }
}

}  // namespace
}  // namespace vexto::api
