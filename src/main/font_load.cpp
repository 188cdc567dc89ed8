#include "main/font_load.h"

#include <memory>

#include "main/phase_log.h"

namespace vexto::app {

namespace {

std::pair<FontSet, bool> load(platform::Platform& platform, bool onGuiThread) {
  FontSet fonts = defaultFontSet();
  phases::Mark begin;
  const std::vector<platform::FontFile> candidates = platform.cjkFontCandidates();
  begin.end("font-lookup", onGuiThread);
  begin = phases::Mark();
  const bool installed = installCjkFont(fonts, platform, candidates);
  begin.end("font-read", onGuiThread);
  return {std::move(fonts), installed};
}

}  // namespace

CjkFontLoad::CjkFontLoad(platform::Platform& platform) : platform_(platform) {
  auto promise = std::make_shared<std::promise<std::pair<FontSet, bool>>>();
  auto future = promise->get_future();
  if (platform.startThread([promise, &platform] { promise->set_value(load(platform, false)); }))
    loaded_ = std::move(future);
}

std::pair<FontSet, bool> CjkFontLoad::take() {
  const phases::Scope phase("font-wait");
  return loaded_.valid() ? loaded_.get() : load(platform_, true);
}

}  // namespace vexto::app
