// vexto-test-proxy: a forward HTTP proxy for the tests that logs every request it sees.
//
//   vexto-test-proxy [--listen ADDRESS] [--pac FILE]
//
// Prints "listening on ADDRESS:PORT" once it accepts connections, then one line per request: "CONNECT
// host:port" for a tunnel (https), "GET http://host:port/path" for a forwarded request, or "GET /path" for a
// request to the proxy itself, which answers /proxy.pac with FILE and anything else with 404. Whatever host
// a client names, the proxy connects to 127.0.0.1 at the named port: test traffic never leaves this machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Held for one whole line at a time, so lines from connections served in parallel never run into
// each other.
std::mutex logMutex;
// main fills this before the first connection thread starts and nothing writes it afterwards, so
// the threads read it without a lock. While it is empty, /proxy.pac is answered with 404.
std::string pacScript;

void logLine(const std::string& line) {
  std::lock_guard lock(logMutex);
  // std::endl flushes, so a test reading through a pipe sees the line at once instead of when the
  // buffer fills.
  std::cout << line << std::endl;
}

// send may accept only part of the bytes, so the loop drops what was taken and offers the rest.
// False means the peer may have received a part; empty input succeeds without a call. MSG_NOSIGNAL
// turns a closed peer into an error return rather than a signal.
bool sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Returns a connected socket that the caller must close, or -1 with nothing left to close.
int connectLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Copies bytes both ways until both sides have finished sending.
void relay(int a, int b) {
  bool aOpen = true, bOpen = true;
  char buffer[65536];
  while (aOpen || bOpen) {
    // A side that has finished is polled for no events: its end of stream stays readable, so
    // asking for POLLIN again would make poll return at once on every round.
    pollfd fds[2] = {{a, static_cast<short>(aOpen ? POLLIN : 0), 0},
                     {b, static_cast<short>(bOpen ? POLLIN : 0), 0}};
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
      // The end of one direction is passed on as a half-close, and the other direction keeps
      // running: a client that stops sending still receives the rest of its answer. got is tested
      // first, so a negative result is never turned into a length.
      if (got <= 0 || !sendAll(to, std::string_view(buffer, static_cast<std::size_t>(got)))) {
        ::shutdown(to, SHUT_WR);
        (i == 0 ? aOpen : bOpen) = false;
      }
    }
  }
}

// "host:port" (host may be "[v6]") → port, or the default.
int portOf(std::string_view authority, int defaultPort) {
  // The last colon counts only when it follows the bracket: "[::1]:8443" gives 8443, while in
  // "[::1]" the last colon belongs to the address and the default is returned.
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket))
    return defaultPort;
  return std::stoi(std::string(authority.substr(colon + 1)));
}

void respond(int client, const std::string& status, const std::string& body, const std::string& type) {
  sendAll(client, "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// Runs on its own thread and owns client. It handles one request, and its normal paths all end by
// closing the socket, which also ends the answers sent by respond.
void serve(int client) {
  std::string head;
  char buffer[4096];
  std::size_t end;
  // The whole head is searched after each read, so a blank line split between two reads is still
  // found. Without one in 65536 bytes or more, end stays npos and the connection is dropped
  // unanswered.
  while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < 65536) {
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) {
      ::close(client);
      return;
    }
    head.append(buffer, static_cast<std::size_t>(got));
  }
  if (end == std::string::npos) {
    ::close(client);
    return;
  }
  // The last read may have gone past the blank line. These bytes are the start of the body or of
  // the tunnel's data, and recv will not deliver them again, so they are sent upstream before
  // relay starts.
  const std::string rest = head.substr(end + 4);
  // Keeps the line break of the last header and drops only the blank line.
  head.resize(end + 2);
  std::istringstream lines(head);
  std::string requestLine;
  std::getline(lines, requestLine);
  if (!requestLine.empty() && requestLine.back() == '\r') requestLine.pop_back();
  std::istringstream words(requestLine);
  std::string method, target, version;
  words >> method >> target >> version;
  // Logged before connecting, so a request that ends in 502 or 404 is recorded too.
  logLine(method + " " + target);

  if (method == "CONNECT") {
    const int upstream = connectLoopback(portOf(target, 443));
    if (upstream < 0) {
      respond(client, "502 Bad Gateway", "", "text/plain");
    } else {
      sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
      if (rest.empty() || sendAll(upstream, rest)) relay(client, upstream);
      ::close(upstream);
    }
  } else if (target.rfind("http://", 0) == 0) {
    const std::size_t slash = target.find('/', 7);
    const std::string authority =
        target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
    const int upstream = connectLoopback(portOf(authority, 80));
    if (upstream < 0) {
      respond(client, "502 Bad Gateway", "", "text/plain");
    } else {
      std::string forwarded = method + " " + path + " " + version + "\r\n";
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string name = line.substr(0, line.find(':'));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // These headers concern only the client's connection to the proxy. They give way to
        // "Connection: close" below, which asks the server to close after its answer so that relay
        // can finish.
        if (name == "connection" || name == "proxy-connection") continue;
        forwarded += line + "\r\n";
      }
      forwarded += "Connection: close\r\n\r\n" + rest;
      if (sendAll(upstream, forwarded)) relay(client, upstream);
      ::close(upstream);
    }
  } else if (target == "/proxy.pac" && !pacScript.empty()) {
    respond(client, "200 OK", pacScript, "application/x-ns-proxy-autoconfig");
  } else {
    respond(client, "404 Not Found", "", "text/plain");
  }
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  std::string listenAddress = "127.0.0.1";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--listen") {
      listenAddress = argv[i + 1];
    } else if (arg == "--pac") {
      std::ifstream in(argv[i + 1], std::ios::binary);
      pacScript.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      std::cerr << "usage: vexto-test-proxy [--listen ADDRESS] [--pac FILE]\n";
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The port stays 0, so bind picks a free one; getsockname then reads it back for the line that
  // tells the tests where to connect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::cerr << "cannot listen on " << listenAddress << "\n";
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  logLine("listening on " + listenAddress + ":" + std::to_string(ntohs(address.sin_port)));
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::thread(serve, client).detach();
  }
}
