/*
 * Builds a proxy source that answers absent to every question.
 */
#include "platform/system_proxy.h"

namespace vexto::platform {

std::unique_ptr<SystemProxy> makeSystemProxy() {
  return std::make_unique<NoSystemProxy>();
}

}  // namespace vexto::platform
