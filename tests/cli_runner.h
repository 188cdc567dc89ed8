#pragma once
// Runs the built console program as a real process, standard output and error captured.

#include <string>
#include <vector>

namespace vexto::testing {

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs build/bin/vexto-installer-cli (found beside the test's own build/tests folder) with UTF-8 arguments.
CliRun runCli(const std::vector<std::string>& args);

}  // namespace vexto::testing
