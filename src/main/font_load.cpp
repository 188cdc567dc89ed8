/*
 * Builds the font set on a started thread, or inside take() when none was given. Both ways run the
 * same load(), and a future carries the thread's result to take().
 */
#include "main/font_load.h"

#include <memory>

#include "main/phase_log.h"

namespace vexto::app {

namespace {

std::pair<FontSet, bool> load(platform::FileSystem& files, platform::Desktop& desktop, bool onGuiThread) {
  FontSet fonts = defaultFontSet();
  phases::Mark begin;
  const std::vector<platform::FontFile> candidates = desktop.cjkFontCandidates();
  const std::vector<platform::FontFile> uiCandidates = desktop.uiFontCandidates();
  begin.end("font-lookup", onGuiThread);
  begin = phases::Mark();
  installUiFont(fonts, files, uiCandidates);
  const bool installed = installCjkFont(fonts, files, candidates);
  begin.end("font-read", onGuiThread);
  // The flag speaks of the Chinese font alone; a missing system UI font goes unreported, as the
  // compiled-in one remains.
  return {std::move(fonts), installed};
}

}  // namespace

CjkFontLoad::CjkFontLoad(platform::FileSystem& files, platform::Desktop& desktop, platform::Threads& threads)
    : files_(files), desktop_(desktop) {
  // Shared so that the thread's task keeps the promise alive after the constructor returns. files
  // and desktop are held by reference and must outlive the reading, since destroying this future
  // does not wait for it.
  auto promise = std::make_shared<std::promise<std::pair<FontSet, bool>>>();
  auto future = promise->get_future();
  if (threads.startThread([promise, &files, &desktop] { promise->set_value(load(files, desktop, false)); }))
    loaded_ = std::move(future);
}

std::pair<FontSet, bool> CjkFontLoad::take() {
  const phases::Scope phase("font-wait");
  // get() empties the future, so a second call would read the fonts again on the calling thread.
  return loaded_.valid() ? loaded_.get() : load(files_, desktop_, true);
}

}  // namespace vexto::app
