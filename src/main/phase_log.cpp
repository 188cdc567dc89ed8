#include "main/phase_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace vexto::app::phases {

namespace {

const auto START = std::chrono::steady_clock::now();

std::mutex g_mutex;
bool g_opened = false;
std::FILE* g_file = nullptr;

}  // namespace

double now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - START).count();
}

void record(const char* name, double beginMs, bool onGuiThread) {
  const double endMs = now();
  const std::lock_guard lock(g_mutex);
  if (!g_opened) {
    g_opened = true;
    const auto path = platform::systemPlatform().environmentVariable("VEXTO_INSTALLER_PHASE_LOG");
    if (path && !path->empty()) g_file = platform::openStdioFile(platform::pathFromText(*path), "ab");
  }
  if (!g_file) return;
  std::fprintf(g_file, "phase %s %.1f %.1f %s\n", name, beginMs, endMs, onGuiThread ? "gui" : "bg");
  std::fflush(g_file);
}

}  // namespace vexto::app::phases
