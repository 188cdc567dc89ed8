// vexto-installer: the window. Arguments are ignored; the exit status is 0 once the window has closed.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "main/app.h"
#include "main/font_load.h"
#include "main/fonts.h"
#include "main/window.h"
#include "platform/console.h"
#include "platform/platform.h"

int main() {
  using namespace vexto;
  platform::Platform& platform = platform::systemPlatform();
  const std::optional<std::string> frameLog = platform.environmentVariable("VEXTO_INSTALLER_FRAME_LOG");
  const app::WindowOptions options{
      "Vexto 安装程序", 680, 560, 560, 460, platform::pathFromText(frameLog.value_or(""))};
  app::CjkFontLoad fontLoad(platform);  // while the window is made
  const Status status = app::runWindow(options, [&platform, &fontLoad](app::GlyphAtlas& atlas) {
    app::AppServices services = app::realServices(platform);
    services.installCjkFont = [&atlas, &fontLoad] {
      auto [fonts, installed] = fontLoad.take();
      atlas.setFonts(std::move(fonts));
      return installed;
    };
    return app::createApp(std::move(services));
  });
  if (!status.ok()) {
    std::cerr << "Error: " << status.error() << "\n";
    // Detached workers may still be inside the HTTP client or the file system.
    platform::exitImmediately(1);
  }
  platform::exitImmediately(0);
}
