// Whether SketchUp runs: the task listing filtered by image name must name it, byte for byte.
#include "detect/detect.h"
#include "platform/text.h"

namespace vexto::detect {

bool isSketchUpRunning(platform::System& system) {
  constexpr std::string_view IMAGE_NAME = "SketchUp.exe";
  const std::optional<std::string> listing = system.processListing(IMAGE_NAME);
  if (!listing) return false;
  // tasklist speaks the console code page; bytes that are not UTF-8 must not hide the name.
  return text::toValidUtf8(*listing).find(IMAGE_NAME) != std::string::npos;
}

}  // namespace vexto::detect
