// POSIX console: the standard streams take UTF-8 as it is.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace vexto::platform {

void useBinaryStandardStreams() {}

void writeStandardOutput(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

void writeStandardError(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

bool standardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

void exitImmediately(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace vexto::platform
