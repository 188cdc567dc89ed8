// The console program's entry point on Windows: wmain receives the arguments as UTF-16, whatever the code
// page.
#include "cli/cli.h"
#include "platform/console.h"
#include "platform/platform.h"

int wmain(int argc, wchar_t** argv) {
  return vexto::cli::run(vexto::platform::argumentsAsUtf8(argc, argv), vexto::platform::systemPlatform());
}
