#include "cli/progress_view.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "cli/cli.h"
#include "cli/output.h"

namespace vexto::cli {

namespace {

// 0.85f shows as 0.85, not as the double nearest to the float.
Json fractionJson(const std::optional<float>& fraction) {
  if (!fraction) return nullptr;
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *fraction);
  return std::stod(std::string(buffer, result.ptr));
}

std::string percent(const std::optional<float>& fraction) {
  if (!fraction) return "";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "[%3d%%] ", static_cast<int>(*fraction * 100.0f + 0.5f));
  return buffer;
}

// Terminal columns a text takes: East Asian wide characters take two.
std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

}  // namespace

ProgressView::ProgressView(bool json) : json_(json), terminal_(!json && stderrIsTerminal()) {}

void ProgressView::show(const session::Progress& progress, bool newest) {
  if (json_) {
    writeOut(jsonLine(
        {{"event", "progress"}, {"text", progress.text}, {"fraction", fractionJson(progress.fraction)}}));
  } else if (!terminal_) {
    writeErr(percent(progress.fraction) + progress.text + "\n");
  } else if (newest) {
    draw(progress);
  }
}

void ProgressView::finish() {
  if (drawn_) writeErr("\n");
  drawn_ = false;
}

void ProgressView::draw(const session::Progress& progress) {
  constexpr int BAR = 30;
  std::string line;
  if (progress.fraction) {
    const int filled = std::clamp(static_cast<int>(*progress.fraction * BAR + 0.5f), 0, BAR);
    line.append(1, '[').append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(BAR - filled), '-').append("] ").append(percent(progress.fraction));
  }
  line += progress.text;
  const std::size_t width = displayWidth(line);
  // Pad over what the previous, longer line left behind; no escape sequences, so any console copes.
  std::string padded(1, '\r');
  padded.append(line).append(lastWidth_ > width ? lastWidth_ - width : 0, ' ');
  writeErr(padded);
  lastWidth_ = width;
  drawn_ = true;
}

}  // namespace vexto::cli
