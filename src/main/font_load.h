#pragma once
// Finding and reading the Chinese font takes a while (fontconfig, then megabytes of file), so it starts
// on a thread of its own as the program starts, while the window and its GPU context are being made, and
// is installed when the app is created.

#include <future>
#include <utility>

#include "main/fonts.h"
#include "platform/platform.h"

namespace vexto::app {

class CjkFontLoad {
 public:
  // Starts reading; where the system gives no thread, take() reads instead.
  CjkFontLoad(platform::FileSystem& files, platform::Desktop& desktop, platform::Threads& threads);
  // The program's default font set with the Chinese font installed (installCjkFont), and whether one was.
  // Waits for the reading; call once.
  std::pair<FontSet, bool> take();

 private:
  platform::FileSystem& files_;
  platform::Desktop& desktop_;
  std::future<std::pair<FontSet, bool>> loaded_;
};

}  // namespace vexto::app
