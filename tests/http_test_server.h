#pragma once
// A real HTTP/1.1 server on 127.0.0.1 inside the test process, speaking raw bytes so a test can shape any
// answer: faults, redirects, slow, endless or cut-off bodies. One request per connection.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vexto::testing {

struct TestRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::string> matches;            // the route's groups, [0] the whole path

  std::string header(const std::string& lowerName) const;
  std::string param(std::string_view name) const;
};

// How serveFile answers one request for a file.
struct FileAnswer {
  bool ranges = true;                     // offers byte ranges, and answers "Range: bytes=N-" with 206
  std::optional<std::uint64_t> endAt;     // the file offset at which the connection ends early
  bool reset = false;                     // it ends with a reset rather than a close
  std::optional<std::string> wrongRange;  // a Content-Range sent instead of the right one
  int status = 0;                         // another status instead, with an empty body
  // A slow link: the body in pieces of this many bytes, each followed by the pause.
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
  // The version of the file: sent as ETag and Last-Modified unless empty. A range whose If-Range names
  // another is answered with the whole body and 200, unless the server ignores If-Range.
  std::string etag = "\"v1\"";
  std::string lastModified;
  bool ignoresIfRange = false;
};

class TestConnection {
 public:
  TestConnection(std::intptr_t socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}
  // False once the peer is gone or the server stops.
  bool send(std::string_view bytes);
  // A whole answer with Content-Length. extraHeaders: complete lines, each ending in "\r\n".
  void respond(int status, std::string_view body, std::string_view contentType = "application/json",
               std::string_view extraHeaders = "");
  void redirect(const std::string& location) {
    respond(302, "", "text/plain", "Location: " + location + "\r\n");
  }
  // Only the head; the body follows through send(). Without a length the body ends when the socket closes.
  bool sendHead(int status, std::optional<std::uint64_t> contentLength, std::string_view extraHeaders = "");
  bool stopping() const { return stopping_; }
  // Ends the connection with a reset (RST) when the handler returns, instead of an orderly close.
  void resetOnEnd() { reset_ = true; }
  bool resets() const { return reset_; }
  // Answers a GET of body as a file server does: the whole with 200, or, when ranges are offered and the
  // request asks "Range: bytes=N-" (with no If-Range, or one naming this version), the rest from N with 206
  // and its Content-Range. Stops at answer.endAt.
  void serveFile(const TestRequest& request, std::string_view body, const FileAnswer& answer);

 private:
  std::intptr_t socket_;
  const std::atomic<bool>& stopping_;
  bool reset_ = false;
};

using TestHandler = std::function<void(const TestRequest&, TestConnection&)>;

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // The first route whose pattern matches the whole path answers; none: 404. Add routes before start().
  void on(const std::string& pathPattern, TestHandler handler);
  // The next `count` connections are reset as soon as their first bytes arrive (a request, or a TLS
  // ClientHello), before anything is answered.
  void resetConnections(int count) { resetsLeft_ = count; }
  // Listens on port, or on one the system picks when 0.
  void start(int port = 0);
  int port() const { return port_; }
  std::string url(std::string_view path = "") const;

 private:
  void serve(std::intptr_t socket);

  std::vector<std::pair<std::regex, TestHandler>> routes_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> resetsLeft_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
};

// gzip-compresses bytes (for Content-Encoding: gzip answers).
std::string gzipped(std::string_view bytes);

#ifndef _WIN32
// A test certificate authority and a server certificate for "localhost" made by the openssl tool.
struct TestCertificates {
  std::filesystem::path caCertificate;
  std::filesystem::path serverCertificate;
  std::filesystem::path serverKey;
};
// Returns false when the openssl tool failed.
bool makeTestCertificates(const std::filesystem::path& dir, std::string_view name, TestCertificates& out);
#endif

}  // namespace vexto::testing
