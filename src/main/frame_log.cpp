/*
 * Appends one text line per event to a log file: the palette, the window being shown, each frame
 * drawn, and the first idle moment after a frame. Frame, idle and shown lines carry the frame
 * count and the milliseconds since START. Without an open file nothing is written, so callers need
 * not check. Each line is flushed at once, so it can be read while the program runs.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "main/window.h"
#include "platform/platform.h"

namespace vexto::app {

namespace {
// Set during static initialisation, so times count from about the program's start. The steady
// clock keeps them from jumping when the system time is changed.
const auto START = std::chrono::steady_clock::now();
}

FrameLog::FrameLog(const std::filesystem::path& path) {
  if (path.empty()) return;
  // Opened for appending: lines of earlier runs stay.
  file_ = platform::openStdioFile(path, "ab");
}

FrameLog::~FrameLog() {
  if (file_) std::fclose(file_);
}

void FrameLog::palette(const Palette& palette) {
  if (!file_) return;
  const auto hex = [](Rgba c) {
    const auto byte = [](float v) {
      // Clamping keeps each channel to two hex digits, so "#rrggbb" and its terminator fill the 8
      // bytes exactly. For example, 0.5 gives 127.5, rounded to 128, written as 80.
      return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    };
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    return std::string(text);
  };
  std::fprintf(file_, "palette %s %s %s %s %s %s %s\n", palette.scheme == Scheme::Dark ? "dark" : "light",
               hex(palette.background).c_str(), hex(palette.footer).c_str(),
               hex(palette.primary.fill).c_str(), hex(palette.primaryHover.fill).c_str(),
               hex(palette.focus).c_str(), hex(palette.divider).c_str());
  std::fflush(file_);
}

void FrameLog::shown() {
  if (!file_) return;
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - START).count();
  std::fprintf(file_, "shown %ld %.1f\n", frames_, ms);
  std::fflush(file_);
}

void FrameLog::frameDrawn(const InstallerApp& app) {
  // Counted before writing, so a frame's line includes the frame itself; the count runs on without
  // a file too.
  ++frames_;
  write("frame", app);
  idleWritten_ = false;
}

void FrameLog::idle(const InstallerApp& app) {
  // One line per idle stretch: repeated calls write nothing until frameDrawn clears the flag.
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
