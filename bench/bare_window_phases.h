#pragma once
// Start-up phases of the bare windows, logged as the installer logs its own (VEXTO_INSTALLER_PHASE_LOG), for
// the start-up table of startup_bench.py. Each bare window is one source file; this is its only shared part.

#include <chrono>
#include <cstdio>
#include <ctime>

namespace bare {

inline std::FILE* g_phases = nullptr;  // opened by main when the variable names a file
inline std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

inline double sinceStart() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}
inline double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
struct Mark {
  double wall = sinceStart();
  double cpu = threadCpu();
};
inline void phase(const char* name, const Mark& begin) {
  if (g_phases) {
    std::fprintf(g_phases, "phase %s %.1f %.1f gui %.1f\n", name, begin.wall, sinceStart(),
                 threadCpu() - begin.cpu);
    std::fflush(g_phases);
  }
}

}  // namespace bare
