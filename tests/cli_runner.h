#pragma once
// Runs the built console program as a real process, standard output and error captured.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vexto::testing {

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs build/bin/vexto-installer-cli (found beside the test's own build/tests folder) with UTF-8 arguments.
// A launcher, when given, runs first with the program's path and the arguments after its own (POSIX only),
// e.g. {"prlimit", "--fsize=1048576"}.
CliRun runCli(const std::vector<std::string>& args, const std::vector<std::string>& launcher = {});

// The console program started and left running, its output thrown away, for tests that stop it midway.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool started() const;
  // True once the process has ended (it is then reaped).
  bool ended();
  // Ends it at once, as a power cut or kill -9 would (TerminateProcess on Windows), and waits for it.
  void kill();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The console program's path.
std::filesystem::path cliPath();

}  // namespace vexto::testing
