// vexto-installer: the window. Arguments are ignored; the exit status is 0 once the window has closed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "api/http.h"
#include "main/app.h"
#include "main/detection_ahead.h"
#include "main/font_load.h"
#include "main/fonts.h"
#include "main/phase_log.h"
#include "main/window.h"
#include "platform/console.h"
#include "platform/platform.h"

int main() {
  using namespace vexto;
  platform::Platform& platform = platform::systemPlatform();
  app::phases::openLog(platform);
  app::phases::record("to-main", 0, 0);
  const std::optional<std::string> frameLog = platform.environmentVariable("VEXTO_INSTALLER_FRAME_LOG");
  app::AppServices real = app::realServices(platform);
  std::optional<app::CjkFontLoad> fontLoad;
  std::optional<app::DetectionAhead> detection;
  const app::WindowOptions options{"Vexto 安装程序",
                                   680,
                                   560,
                                   560,
                                   460,
                                   platform::pathFromText(frameLog.value_or("")),
                                   app::appearanceOf(platform.systemLook()),
                                   [&] {
                                     fontLoad.emplace(platform, platform, platform);
                                     detection.emplace(platform, real.detectInstallTargets,
                                                       real.isSketchUpRunning);
                                     // Here rather than in the version query: on Windows it loads the TLS's
                                     // DLLs, which, during the first frame, held up the window's own calls
                                     // into the system.
                                     platform.startThread([] {
                                       const app::phases::Scope phase("http-init", false);
                                       api::prepareHttp();
                                     });
                                   }};
  const Status status = app::runWindow(options, [&platform, &real, &fontLoad, &detection](
                                                    app::GlyphAtlas& atlas, std::uintptr_t nativeWindow) {
    platform.setDialogOwner(nativeWindow);
    app::AppServices services = std::move(real);
    detection->wire(services);
    services.installCjkFont = [&atlas, &fontLoad] {
      auto [fonts, installed] = fontLoad->take();
      atlas.setFonts(std::move(fonts));
      return installed;
    };
    return app::createApp(std::move(services));
  });
  if (!status.ok()) std::cerr << "Error: " << status.error() << "\n";
  // The window has stopped the run's download. A process that ends while one of its threads is still exiting
  // can crash on Windows, so the workers get a moment to be gone; one still busy (an installation, a query
  // waiting on the network) does not hold up the close. Then the end comes at once, without library
  // tear-down, which a worker still running may be inside.
  platform.joinThreads(std::chrono::seconds(2));
  platform::exitImmediately(status.ok() ? 0 : 1);
}
