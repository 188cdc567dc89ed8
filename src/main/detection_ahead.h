#pragma once
// The discovery and the running check only read the machine, and nothing the program does before the app
// is created touches what they read, so they start as the program starts, while the window and its GPU
// context are made (under Wine the running check starts a whole process). createApp then takes their
// answers as if it had asked there; later calls (the re-check of a running SketchUp) ask afresh.

#include <functional>
#include <memory>
#include <vector>

#include "detect/install_target.h"
#include "main/app.h"
#include "platform/platform.h"

namespace vexto::app {

class DetectionAhead {
 public:
  using Detect = std::function<std::vector<detect::InstallTarget>()>;
  using Running = std::function<bool()>;

  // Starts each on a thread of its own; where the system gives none, it runs when first asked instead.
  DetectionAhead(platform::Threads& threads, Detect detect, Running running);
  // Replaces the services' two operations by ones whose first call takes the answer made ahead.
  void wire(AppServices& services);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vexto::app
