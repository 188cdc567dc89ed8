#pragma once
// install's progress: JSON lines, plain lines, or on a terminal one redrawn bar. Logs and fleet tools read
// the first two, so they are thinned out: plain lines when the step changes and then at most one per 10 % or
// per 5 s; JSON events at most ten a second, besides the first and the last of each step.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/worker_message.h"

namespace vexto::cli {

class ProgressView {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Writer = std::function<void(std::string_view)>;
  // JSON events go to json, lines and the bar to text; terminal says whether text is a terminal.
  ProgressView(bool json, bool terminal, Clock clock, Writer jsonOut, Writer text);
  // The program's own: standard output and error, the monotonic clock.
  explicit ProgressView(bool json);

  // Every message of a batch; on a terminal only the newest of a batch is drawn.
  void show(const session::Progress& progress, bool newest);
  // Time has passed without a message: a JSON event held back goes out once it is due.
  void tick();
  // Ends the bar's line, if one was drawn, and sends a JSON event held back.
  void finish();

 private:
  void draw(const session::Progress& progress);
  void emitJson(const session::Progress& progress);
  void emitLine(const session::Progress& progress);

  bool json_;
  bool terminal_;
  Clock clock_;
  Writer jsonOut_;
  Writer text_;
  bool drawn_ = false;
  std::size_t lastWidth_ = 0;
  // What was last written, for the thinning.
  std::optional<std::string> step_;
  std::optional<float> shownFraction_;
  std::string shownText_;
  std::chrono::steady_clock::time_point shownAt_{};
  std::optional<session::Progress> held_;  // a JSON event not yet sent
};

}  // namespace vexto::cli
