// The console program's entry point where arguments arrive as bytes (UTF-8).
#include "cli/cli.h"
#include "platform/console.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Its threads are joined by now; what is left is library tear-down, which nothing needs.
  vexto::platform::Platform& platform = vexto::platform::systemPlatform();
  vexto::platform::exitImmediately(vexto::cli::run(vexto::platform::argumentsAsUtf8(argc, argv), platform,
                                                   vexto::cli::programVendorKeys(platform)));
}
