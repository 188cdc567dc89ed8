// The console program's entry point on Windows: wmain receives the arguments as UTF-16, whatever the code
// page.
#include "cli/cli.h"
#include "platform/console.h"
#include "platform/platform.h"

int wmain(int argc, wchar_t** argv) {
  // Its threads are joined by now; what is left is library tear-down, which nothing needs.
  vexto::platform::Platform& platform = vexto::platform::systemPlatform();
  vexto::platform::exitImmediately(vexto::cli::run(vexto::platform::argumentsAsUtf8(argc, argv), platform,
                                                   vexto::cli::programVendorKeys(platform)));
}
