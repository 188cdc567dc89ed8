/*
 * Runs a small HTTP/1.1 server on the loopback address, so that tests can exercise real downloads,
 * resumes and broken connections. One acceptor thread hands each connection to its own thread,
 * which reads a request head, runs the first route that matches the path and closes the socket, so
 * a connection carries one request. Handlers answer through the connection object, whose output
 * all goes through one send loop. That loop and the acceptor watch a shared stop flag, which the
 * destructor sets before joining the threads. Routes are read without a lock, so register them
 * before starting. Two helpers make gzip data and throwaway TLS certificates.
 */
#include "http_test_server.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::testing {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void closeSocket(std::intptr_t s) {
  closesocket(static_cast<SOCKET>(s));
}
void initSockets() {
  // The static's initialiser runs once per process, so any number of servers can call this.
  static const bool done = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)done;
}
constexpr int SEND_FLAGS = 0;
void setNonBlocking(std::intptr_t s) {
  u_long on = 1;
  ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
}
bool wouldBlock() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}
#else
using Socket = int;
void closeSocket(std::intptr_t s) {
  ::close(static_cast<int>(s));
}
void initSockets() {}
// Without this flag, writing to a peer that has closed would raise SIGPIPE and end the test
// process instead of returning an error.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
void setNonBlocking(std::intptr_t s) {
  ::fcntl(static_cast<int>(s), F_SETFL, ::fcntl(static_cast<int>(s), F_GETFL) | O_NONBLOCK);
}
bool wouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}
#endif

// Waits a little for room to send: a sender checks between waits whether the server stops, so a peer that
// stopped reading without a reset the system reports (seen under Wine) cannot hold the server's end.
void waitForRoom(std::intptr_t s) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(static_cast<Socket>(s), &writable);
  // 100000 microseconds is a tenth of a second, which bounds how long a blocked sender takes to
  // notice the stop flag.
  timeval wait{0, 100000};
  ::select(static_cast<int>(s) + 1, nullptr, &writable, nullptr, &wait);
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 302:
      return "Found";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which bytes above 127 have where char is signed,
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The name must be given in lower case, because serve stores the keys that way. An absent header
// and an empty one both give an empty string.
std::string TestRequest::header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

// Returns the raw value of the first pair with this name, without percent-decoding. For
// "a=1&b&a=2", a gives "1", and b gives an empty string just as a missing name does.
std::string TestRequest::param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

// Returns true only once every byte has been handed to the system; false means the server is
// stopping or the connection failed. The socket must be non-blocking, or a peer that stops reading
// would hold the thread inside the system call, where the stop flag is not seen.
bool TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_) return false;
    // At most 1 MiB per call, so the length fits the int that Winsock takes.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const auto sent = ::send(static_cast<Socket>(socket_), bytes.data(), chunk, SEND_FLAGS);
    if (sent < 0 && wouldBlock()) {
      waitForRoom(socket_);
      continue;
    }
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Each line in extraHeaders must end with its own CRLF, since the blank line that closes the head
// is appended straight after it. Without a contentLength, only the close of the connection marks
// the end of the body.
bool TestConnection::sendHead(int status, std::optional<std::uint64_t> contentLength,
                              std::string_view extraHeaders) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  if (contentLength) head += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
  head += "Connection: close\r\n";
  head += extraHeaders;
  head += "\r\n";
  return send(head);
}

void TestConnection::respond(int status, std::string_view body, std::string_view contentType,
                             std::string_view extraHeaders) {
  const std::string extra = "Content-Type: " + std::string(contentType) + "\r\n" + std::string(extraHeaders);
  if (sendHead(status, body.size(), extra)) send(body);
}

void TestConnection::serveFile(const TestRequest& request, std::string_view body, const FileAnswer& answer) {
  if (answer.status != 0) return respond(answer.status, "", "text/plain");
  std::uint64_t from = 0;
  const std::string range = request.header("range");
  const std::string ifRange = request.header("if-range");
  // A resume is honoured only if If-Range is absent, matches the ETag or Last-Modified on offer,
  // or is deliberately ignored. Otherwise from stays 0 and the whole body goes out with status
  // 200.
  const bool sameVersion = ifRange.empty() || answer.ignoresIfRange ||
                           (!answer.etag.empty() && ifRange == answer.etag) ||
                           (!answer.lastModified.empty() && ifRange == answer.lastModified);
  // Only the open-ended form is understood: "bytes=500-" has 10 characters, so substr(6, 3) yields
  // "500". A range with an end, such as "bytes=0-99", is answered with the whole body.
  if (answer.ranges && sameVersion && range.rfind("bytes=", 0) == 0 && range.back() == '-')
    from = std::stoull(range.substr(6, range.size() - 7));
  // This also keeps the subtraction for the Content-Length below from wrapping round.
  if (from > body.size()) return respond(416, "", "text/plain");
  std::string headers = "Content-Type: application/octet-stream\r\n";
  if (answer.ranges) headers += "Accept-Ranges: bytes\r\n";
  if (!answer.etag.empty()) headers += "ETag: " + answer.etag + "\r\n";
  if (!answer.lastModified.empty()) headers += "Last-Modified: " + answer.lastModified + "\r\n";
  // A wrongRange forces a 206 even from offset 0 and replaces the true Content-Range value.
  const bool partial = from > 0 || answer.wrongRange;
  if (partial) {
    headers +=
        "Content-Range: " +
        answer.wrongRange.value_or("bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                   "/" + std::to_string(body.size())) +
        "\r\n";
  }
  // The length announced is the full remainder even when endAt cuts the body short, so the client
  // can tell that the transfer broke off.
  if (!sendHead(partial ? 206 : 200, body.size() - from, headers)) return;
  // endAt is an offset into the file, not a count of bytes sent: with from 500 and endAt 600, 100
  // bytes go out. An endAt at or before from sends none.
  const std::uint64_t end = std::min<std::uint64_t>(answer.endAt.value_or(body.size()), body.size());
  const std::size_t piece = answer.piece > 0 ? answer.piece : body.size();
  for (std::uint64_t at = from; at < end; at += piece) {
    if (!send(body.substr(at, std::min<std::uint64_t>(piece, end - at)))) return;
    if (answer.pause.count() > 0) std::this_thread::sleep_for(answer.pause);
  }
  // This only marks the connection; serve does the reset after the handler returns.
  if (answer.reset) resetOnEnd();
}

HttpTestServer::HttpTestServer() {
  initSockets();
}

HttpTestServer::~HttpTestServer() {
  // Set before the listener is closed, so that the acceptor, once woken from accept, finds the
  // flag and returns instead of looping.
  stopping_ = true;
  if (listener_ != -1) {
#ifdef _WIN32
    closeSocket(listener_);
#else
    ::shutdown(static_cast<int>(listener_), SHUT_RDWR);
    closeSocket(listener_);
#endif
  }
  // The acceptor is the thread that adds to connections_, so it must be gone before that list is
  // walked and joined.
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mutex_);
  for (std::thread& t : connections_) t.join();
}

// The pattern has to match the whole path, without the query. Routes are tried in the order they
// were added, so put specific ones before general ones.
void HttpTestServer::on(const std::string& pathPattern, TestHandler handler) {
  routes_.emplace_back(std::regex(pathPattern), std::move(handler));
}

void HttpTestServer::start(int port) {
  const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == static_cast<Socket>(-1)) throw std::runtime_error("socket failed");
  // Stored before bind and listen, so the destructor still closes the socket if either makes this
  // throw.
  listener_ = static_cast<std::intptr_t>(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
#ifndef _WIN32
  // A port given again after a server on it stopped: its old connections may still be in TIME_WAIT.
  const int reuse = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 64) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  // With port 0 the system picks a free port, and reading the address back is how port_ learns it.
  // The socket is already listening here, so a client may connect as soon as start returns.
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this, s] {
    for (;;) {
      const Socket client = ::accept(s, nullptr, nullptr);
      // A client accepted just as the server stops is closed here, as no thread will serve it.
      if (stopping_) {
        if (client != static_cast<Socket>(-1)) closeSocket(static_cast<std::intptr_t>(client));
        return;
      }
      if (client == static_cast<Socket>(-1)) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] { serve(static_cast<std::intptr_t>(client)); });
    }
  });
}

namespace {

// A zero linger time makes the close a reset.
void resetSocket(std::intptr_t socket) {
  linger abort{};
  abort.l_onoff = 1;
  abort.l_linger = 0;
  ::setsockopt(static_cast<Socket>(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
               sizeof abort);
  closeSocket(socket);
}

}  // namespace

void HttpTestServer::serve(std::intptr_t socket) {
  std::string head;
  char buffer[4096];
  // fetch_sub returns the value before the subtraction, so a count of 2 resets the next two
  // connections and serves the third normally.
  if (resetsLeft_.fetch_sub(1) > 0) {
    (void)::recv(static_cast<Socket>(socket), buffer, sizeof buffer, 0);
    resetSocket(socket);
    return;
  }
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const auto got = ::recv(static_cast<Socket>(socket), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // Only now, because the loop above relies on recv blocking until data comes, while the send loop
  // needs a socket that does not block.
  setNonBlocking(socket);
  TestConnection connection(socket, stopping_);
  TestRequest request;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  std::string target;
  first >> request.method >> target;
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  // getline leaves the CR of each CRLF, so the blank line that ends the headers arrives as "\r".
  while (std::getline(lines, line) && line != "\r" && !line.empty()) {
    if (line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    // The last of several headers with the same name wins. "Range: bytes=5-" is stored as
    // "bytes=5-" under "range".
    request.headers[lower(line.substr(0, colon))] = line.substr(value);
  }
  bool answered = false;
  for (const auto& [pattern, handler] : routes_) {
    std::smatch match;
    if (std::regex_match(request.path, match, pattern)) {
      // matches[0] is the whole path; the pattern's capture groups follow from index 1.
      for (const auto& group : match) request.matches.push_back(group.str());
      handler(request, connection);
      answered = true;
      break;
    }
  }
  if (!answered) connection.respond(404, "not found", "text/plain");
  if (connection.resets()) {
    resetSocket(socket);
    return;
  }
#ifdef _WIN32
  ::shutdown(static_cast<Socket>(socket), SD_SEND);
#else
  ::shutdown(static_cast<Socket>(socket), SHUT_WR);
#endif
  closeSocket(socket);
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string gzipped(std::string_view bytes) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip wrapper instead of its own.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One call is enough, because deflateBound sized the output for the worst case.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

#ifndef _WIN32
// Creates a CA and a server certificate signed by it, valid for two days for localhost and
// 127.0.0.1. Give dir as an absolute path to an existing folder, since the script changes into it
// and still uses names built from it. "set -e" stops at the first failing step, which makes the
// result false.
bool makeTestCertificates(const std::filesystem::path& dir, std::string_view name, TestCertificates& out) {
  const std::string base = (dir / std::string(name)).string();
  out.caCertificate = base + "-ca.pem";
  out.serverCertificate = base + "-server.pem";
  out.serverKey = base + "-server.key";
  const std::string ext = base + "-ext.cnf";
  const std::string script =
      "set -e; cd '" + dir.string() + "'; " + "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > '" +
      ext + "'; " + "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Vexto Test CA " +
      std::string(name) + "' -keyout '" + base + "-ca.key' -out '" + out.caCertificate.string() +
      "' 2>/dev/null; " + "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout '" +
      out.serverKey.string() + "' -out '" + base + "-server.csr' 2>/dev/null; " + "openssl x509 -req -in '" +
      base + "-server.csr' -CA '" + out.caCertificate.string() + "' -CAkey '" + base +
      "-ca.key' -CAcreateserial -days 2 -extfile '" + ext + "' -out '" + out.serverCertificate.string() +
      "' 2>/dev/null";
  return std::system(("bash -c \"" + script + "\"").c_str()) == 0;
}
#endif

}  // namespace vexto::testing
