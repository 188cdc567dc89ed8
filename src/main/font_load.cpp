#include "main/font_load.h"

#include <memory>

namespace vexto::app {

namespace {

std::pair<FontSet, bool> load(platform::Platform& platform) {
  FontSet fonts = defaultFontSet();
  const bool installed = installCjkFont(fonts, platform);
  return {std::move(fonts), installed};
}

}  // namespace

CjkFontLoad::CjkFontLoad(platform::Platform& platform) : platform_(platform) {
  auto promise = std::make_shared<std::promise<std::pair<FontSet, bool>>>();
  auto future = promise->get_future();
  if (platform.startThread([promise, &platform] { promise->set_value(load(platform)); }))
    loaded_ = std::move(future);
}

std::pair<FontSet, bool> CjkFontLoad::take() {
  return loaded_.valid() ? loaded_.get() : load(platform_);
}

}  // namespace vexto::app
