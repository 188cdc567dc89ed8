/*
 * Appends a line to a shared log file for each finished phase, from whichever thread ran it. Until
 * openLog has opened a file, record takes its readings and writes nothing.
 */
#include "main/phase_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/platform.h"

namespace vexto::app::phases {

namespace {

const auto START = std::chrono::steady_clock::now();

std::mutex g_mutex;
std::FILE* g_file = nullptr;

}  // namespace

double now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - START).count();
}

double threadCpu() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void openLog(platform::System& system) {
  const auto path = system.environmentVariable("VEXTO_INSTALLER_PHASE_LOG");
  const std::lock_guard lock(g_mutex);
  if (path && !path->empty() && !g_file)
    g_file = platform::openStdioFile(platform::pathFromText(*path), "ab");
}

void record(const char* name, double beginMs, double cpuMs, bool onGuiThread) {
  // Both clocks are read before the lock, so waiting for another thread's write does not count
  // towards the phase. cpuMs must be a threadCpu reading from this same thread.
  const double endMs = now();
  const double cpu = threadCpu() - cpuMs;
  const std::lock_guard lock(g_mutex);
  if (!g_file) return;
  std::fprintf(g_file, "phase %s %.1f %.1f %s %.1f\n", name, beginMs, endMs, onGuiThread ? "gui" : "bg", cpu);
  // Flushed line by line, so nothing recorded waits for an orderly exit.
  std::fflush(g_file);
}

}  // namespace vexto::app::phases
