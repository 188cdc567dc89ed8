#include <chrono>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace vexto::platform {

void Threads::pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool Threads::startThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::chrono::steady_clock::time_point Threads::now() {
  return std::chrono::steady_clock::now();
}

void Threads::sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace vexto::platform
