#include "main/detection_ahead.h"

#include <future>
#include <utility>

#include "main/phase_log.h"

namespace vexto::app {

struct DetectionAhead::State {
  Detect detect;
  Running running;
  std::shared_future<std::vector<detect::InstallTarget>> targets;
  std::shared_future<bool> isRunning;
  bool targetsTaken = false;
  bool runningTaken = false;
};

namespace {

// Runs ask on a thread of its own; the future is invalid where the system gives no thread. The thread owns
// its copy of ask: the program may end while it runs.
template <typename Ask>
auto askAhead(platform::Threads& threads, Ask ask, const char* phase) {
  using Answer = decltype(ask());
  auto promise = std::make_shared<std::promise<Answer>>();
  std::shared_future<Answer> future = promise->get_future().share();
  const bool started = threads.startThread([promise, ask = std::move(ask), phase] {
    phases::Mark mark;
    Answer answer = ask();
    mark.end(phase, false);
    promise->set_value(std::move(answer));
  });
  return started ? future : std::shared_future<Answer>();
}

}  // namespace

DetectionAhead::DetectionAhead(platform::Threads& threads, Detect detect, Running running)
    : state_(std::make_shared<State>()) {
  state_->detect = std::move(detect);
  state_->running = std::move(running);
  // Two threads: both mostly wait (on the registry and the disk, on another process), so neither need wait
  // for the other.
  state_->targets = askAhead(threads, state_->detect, "discovery");
  state_->isRunning = askAhead(threads, state_->running, "running-check");
}

void DetectionAhead::wire(AppServices& services) {
  services.detectInstallTargets = [state = state_] {
    if (state->targetsTaken || !state->targets.valid()) return state->detect();
    state->targetsTaken = true;
    const phases::Scope phase("discovery-wait");
    return state->targets.get();
  };
  services.isSketchUpRunning = [state = state_] {
    if (state->runningTaken || !state->isRunning.valid()) return state->running();
    state->runningTaken = true;
    const phases::Scope phase("running-wait");
    return state->isRunning.get();
  };
}

}  // namespace vexto::app
