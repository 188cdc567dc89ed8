// POSIX console: the standard streams take UTF-8 as it is.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace vexto::platform {

namespace {

// Set from a signal handler: only a lock-free atomic may be.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void noteSignal(int) {
  interrupted = true;
}

}  // namespace

void useBinaryStandardStreams() {}

void noteInterrupts() {
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool interruptRequested() {
  return interrupted;
}

void writeStandardOutput(std::string_view utf8, StreamText) {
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
