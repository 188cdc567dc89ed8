#include "cli/cli.h"

namespace vexto::cli {

int runInstallFile(const Args&) { return usageError("install-file 尚未提供"); }
int runCheck(const Args&) { return usageError("check 尚未提供"); }

}  // namespace vexto::cli
