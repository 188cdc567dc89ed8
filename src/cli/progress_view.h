#pragma once
// install's progress: JSON lines, one plain line per message, or on a terminal one redrawn bar.

#include <cstddef>
#include <optional>
#include <string>

#include "session/worker_message.h"

namespace vexto::cli {

class ProgressView {
 public:
  explicit ProgressView(bool json);

  // Every message in JSON and line modes; on a terminal only the newest of a batch is drawn.
  void show(const session::Progress& progress, bool newest);
  // Ends the bar's line, if one was drawn.
  void finish();

 private:
  void draw(const session::Progress& progress);

  bool json_;
  bool terminal_;
  bool drawn_ = false;
  std::size_t lastWidth_ = 0;
};

}  // namespace vexto::cli
