#include <chrono>
#include <cstdio>

#include "main/window.h"
#include "platform/platform.h"

namespace vexto::app {

namespace {
const auto START = std::chrono::steady_clock::now();
}

FrameLog::FrameLog(const std::filesystem::path& path) {
  if (path.empty()) return;
  file_ = platform::openStdioFile(path, "ab");
}

FrameLog::~FrameLog() {
  if (file_) std::fclose(file_);
}

void FrameLog::frameDrawn(const InstallerApp& app) {
  ++frames_;
  write("frame", app);
  idleWritten_ = false;
}

void FrameLog::idle(const InstallerApp& app) {
  if (idleWritten_) return;
  write("idle", app);
  idleWritten_ = true;
}

void FrameLog::write(const char* what, const InstallerApp& app) {
  if (!file_) return;
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - START).count();
  // "asking" while the window asks whether to quit the installation.
  std::fprintf(file_, "%s %ld %.1f %s%s\n", what, frames_, ms, traits(app.state().phase).name,
               app.state().closeAsked ? " asking" : "");
  std::fflush(file_);
}

}  // namespace vexto::app
