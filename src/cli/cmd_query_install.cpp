#include "cli/cli.h"

namespace vexto::cli {

int runQuery(const Args&) { return usageError("query 尚未提供"); }
int runInstall(const Args&) { return usageError("install 尚未提供"); }

}  // namespace vexto::cli
