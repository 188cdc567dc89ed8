#pragma once
// nginx from Debian as a test's own HTTPS file server on a loopback port: configuration, logs and files in a
// folder of the test's, run as the test's user, and stopped and started again on the same port as a server
// that restarts. Linux only.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::testing {

// The nginx program, absent when it is not installed (scripts/setup installs it).
std::optional<std::filesystem::path> findNginx();

struct NginxOptions {
  std::filesystem::path root;  // the files served
  std::filesystem::path certificate;
  std::filesystem::path key;
  // Bytes per second for answers to requests without a Range (after their first 64 KiB), so that a test
  // can act while the first answer is still coming; 0: no limit. Ranged answers are never limited.
  std::size_t firstAnswerRate = 0;
};

class NginxServer {
 public:
  NginxServer(std::filesystem::path nginx, std::filesystem::path dir, NginxOptions options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Starts nginx and returns once its port accepts connections: "" then, else what went wrong (its error
  // log). The port stays the same from one start to the next.
  std::string start();
  // A fast shutdown: returns once the master process, which waits for its workers, has ended.
  void stop();
  int port() const { return port_; }
  std::string url(std::string_view path) const;
  // One line per request: "status|Range|If-Range".
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path nginx_;
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vexto::testing
