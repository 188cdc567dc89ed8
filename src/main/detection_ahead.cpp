#include "main/detection_ahead.h"

#include <future>
#include <utility>

#include "main/phase_log.h"

namespace vexto::app {

struct DetectionAhead::State {
  Detect detect;
  Running running;
  std::shared_future<std::pair<std::vector<detect::InstallTarget>, bool>> answers;
  bool targetsTaken = false;
  bool runningTaken = false;
};

DetectionAhead::DetectionAhead(platform::Threads& threads, Detect detect, Running running)
    : state_(std::make_shared<State>()) {
  state_->detect = std::move(detect);
  state_->running = std::move(running);
  auto promise = std::make_shared<std::promise<std::pair<std::vector<detect::InstallTarget>, bool>>>();
  auto future = promise->get_future().share();
  // The thread owns copies: the program may end while it runs.
  const bool started = threads.startThread([promise, detect = state_->detect, running = state_->running] {
    phases::Mark mark;
    auto targets = detect();
    mark.end("discovery", false);
    mark = phases::Mark();
    const bool isRunning = running();
    mark.end("running-check", false);
    promise->set_value({std::move(targets), isRunning});
  });
  if (started) state_->answers = std::move(future);
}

void DetectionAhead::wire(AppServices& services) {
  services.detectInstallTargets = [state = state_] {
    if (state->targetsTaken || !state->answers.valid()) return state->detect();
    state->targetsTaken = true;
    const phases::Scope phase("discovery-wait");
    return state->answers.get().first;
  };
  services.isSketchUpRunning = [state = state_] {
    if (state->runningTaken || !state->answers.valid()) return state->running();
    state->runningTaken = true;
    const phases::Scope phase("running-wait");
    return state->answers.get().second;
  };
}

}  // namespace vexto::app
