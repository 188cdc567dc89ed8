/*
 * Turns progress messages into a redrawn bar, plain lines or JSON events, depending on the mode
 * fixed at construction. show decides whether a message is written at once, dropped or, for JSON,
 * held back; tick and finish send what was held. The emit methods record what they wrote and when,
 * and the next decision is measured against that record.
 */
#include "cli/progress_view.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "cli/cli.h"
#include "cli/output.h"
#include "session/texts.h"

namespace vexto::cli {

namespace {

// 0.85f shows as 0.85, not as the double nearest to the float.
Json fractionJson(const std::optional<float>& fraction) {
  if (!fraction) return nullptr;
  char buffer[32];
  // to_chars gives the shortest text that reads back as the same float, and parsing that text as a
  // double keeps the short form. Widening 0.85f directly would print as 0.8500000238418579.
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
    // The lead byte alone gives the length, and three bytes or more count as wide. "[ 50%] 下载" is
    // 13 bytes long but 11 columns wide.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

}  // namespace

namespace {

using namespace std::chrono_literals;
constexpr float LINE_STEP = 0.1f;
constexpr auto LINE_INTERVAL = 5s;
constexpr auto JSON_INTERVAL = 100ms;

}  // namespace

ProgressView::ProgressView(bool json, bool terminal, Clock clock, Writer jsonOut, Writer text)
    : json_(json),
      terminal_(!json && terminal),
      clock_(std::move(clock)),
      jsonOut_(std::move(jsonOut)),
      text_(std::move(text)) {}

ProgressView::ProgressView(bool json)
    : ProgressView(
          json, stderrIsTerminal(), [] { return std::chrono::steady_clock::now(); }, writeJsonOut, writeErr) {
}

void ProgressView::show(const session::Progress& progress, bool newest) {
  if (terminal_) {
    if (newest) draw(progress);
    return;
  }
  const auto now = clock_();
  const std::string_view step = session::progressStep(progress.text);
  const bool newStep = !step_ || *step_ != step;
  if (json_) {
    // The held event belongs to the step just left and goes out first, so that each step's last
    // state is reported.
    if (newStep && held_) emitJson(*held_);
    if (newStep || now - shownAt_ >= JSON_INTERVAL) {
      emitJson(progress);
    } else {
      held_ = progress;
    }
    return;
  }
  // Measured from the last line written, not the last message: after 0.25, a 0.34 stays silent and
  // a 0.36 gets a line.
  const bool moved = progress.fraction && shownFraction_ && *progress.fraction - *shownFraction_ >= LINE_STEP;
  // A slow step still shows that it moves; one that stands still says nothing new.
  const bool due =
      now - shownAt_ >= LINE_INTERVAL && (progress.text != shownText_ || progress.fraction != shownFraction_);
  if (newStep || moved || due) emitLine(progress);
}

void ProgressView::tick() {
  if (held_ && clock_() - shownAt_ >= JSON_INTERVAL) emitJson(*held_);
}

void ProgressView::finish() {
  if (held_) emitJson(*held_);
  if (drawn_) text_("\n");
  drawn_ = false;
}

void ProgressView::emitJson(const session::Progress& progress) {
  jsonOut_(jsonLine(
      {{"event", "progress"}, {"text", progress.text}, {"fraction", fractionJson(progress.fraction)}}));
  step_ = std::string(session::progressStep(progress.text));
  shownAt_ = clock_();
  // Must come last: show, tick and finish pass *held_ itself, so an earlier reset would leave
  // progress referring to a destroyed value.
  held_.reset();
}

void ProgressView::emitLine(const session::Progress& progress) {
  text_(percent(progress.fraction) + progress.text + "\n");
  step_ = std::string(session::progressStep(progress.text));
  shownFraction_ = progress.fraction;
  shownText_ = progress.text;
  shownAt_ = clock_();
}

void ProgressView::draw(const session::Progress& progress) {
  constexpr int BAR = 30;
  std::string line;
  if (progress.fraction) {
    // The clamp keeps BAR - filled from going negative, which the cast to size_t would turn into a
    // huge count. A fraction of 0.5 fills 15 of the 30 places.
    const int filled = std::clamp(static_cast<int>(*progress.fraction * BAR + 0.5f), 0, BAR);
    line.append(1, '[').append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(BAR - filled), '-').append("] ").append(percent(progress.fraction));
  }
  line += progress.text;
  const std::size_t width = displayWidth(line);
  // Pad over what the previous, longer line left behind; no escape sequences, so any console copes.
  std::string padded(1, '\r');
  padded.append(line).append(lastWidth_ > width ? lastWidth_ - width : 0, ' ');
  text_(padded);
  lastWidth_ = width;
  drawn_ = true;
}

}  // namespace vexto::cli
