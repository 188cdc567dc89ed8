#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace vexto::platform {

bool Platform::startThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace vexto::platform
