/*
 * Runs nginx as a child process that serves a test's files over HTTPS on the loopback address. The
 * constructor picks a port and writes the configuration once; start spawns the program and polls
 * the port until it accepts, and stop ends the process and collects it, so the two can alternate
 * on one port. The process id ties them together: it is above 0 while there is a child to signal
 * or wait for, and -1 otherwise. Requests are read back from the access log nginx writes.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"

// Handed to posix_spawn so that nginx gets the test's environment; POSIX leaves the declaration to
// the program.
extern char** environ;

namespace vexto::testing {

namespace {

// A port nothing listens on now, for nginx to take.
int freePort() {
  // The zeroed address asks for port 0, for which the system picks a free one at bind; getsockname
  // then reads back which.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

// A bare TCP connection, closed at once: it shows that something listens, without any TLS.
bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

}  // namespace

std::optional<std::filesystem::path> findNginx() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  return std::nullopt;
}

// The port is chosen here and not in start, which keeps url valid across restarts.
NginxServer::NginxServer(std::filesystem::path nginx, std::filesystem::path dir, NginxOptions options)
    : nginx_(std::move(nginx)), dir_(std::move(dir)), port_(freePort()) {
  const std::string d = dir_.string();
  // Workers of a master started as root would be "nobody", who cannot read the test's private folders.
  const passwd* user = ::getpwuid(::geteuid());
  const group* userGroup = ::getgrgid(::getegid());
  std::ostringstream config;
  // With "daemon off" the spawned process stays the master, so its pid is the one to signal and
  // wait for.
  config << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d
         << "/error.log;\n";
  if (::geteuid() == 0 && user && userGroup)
    config << "user " << user->pw_name << " " << userGroup->gr_name << ";\n";
  config << "events { worker_connections 64; }\nhttp {\n"
         << "  log_format ranges escape=none '$status|$http_range|$http_if_range';\n"
         << "  access_log " << d << "/access.log ranges;\n";
  // The built-in places for these folders may be closed to the test's user, so they are moved into
  // its own.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    config << "  " << temp << "_temp_path " << d << "/" << temp << ";\n";
  // An empty $http_range means a request without Range, which gets the configured rate; any other
  // value maps to 0, no limit.
  config << "  map $http_range $first_answer_rate { \"\" " << options.firstAnswerRate << "; default 0; }\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
         << "    ssl_certificate " << options.certificate.string() << ";\n"
         << "    ssl_certificate_key " << options.key.string() << ";\n"
         << "    root " << options.root.string() << ";\n"
         << "    limit_rate_after 64k;\n    limit_rate $first_answer_rate;\n  }\n}\n";
  writeFile(dir_ / "nginx.conf", config.str());
}

NginxServer::~NginxServer() {
  stop();
}

std::string NginxServer::start() {
  if (pid_ > 0) return "already running";
  const std::string d = dir_.string();
  const std::string program = nginx_.string();
  const std::string conf = d + "/nginx.conf";
  const std::string errorLog = d + "/error.log";
  // The -e option covers messages from before the configuration is read, so a broken one is
  // reported in this log too.
  std::vector<std::string> args = {program, "-p", d, "-c", conf, "-e", errorLog};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not grow or change from here until the
  // spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return "cannot start " + program;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(port_)) {
    int status = 0;
    // With WNOHANG the result is 0 while nginx runs and its pid once it has ended. That call has
    // collected the process, so pid_ is cleared and stop will not signal a number that may be
    // reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "nginx ended: " + readFile(errorLog);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      return "nginx did not accept connections: " + readFile(errorLog);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

void NginxServer::stop() {
  // The guard matters beyond saving work: kill with -1 would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string NginxServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// A log that is not there yet gives an empty list. nginx appends to it, so lines from before a
// restart remain.
std::vector<std::string> NginxServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream log(dir_ / "access.log");
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace vexto::testing
