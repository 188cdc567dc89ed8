#include "cli/cli.h"

namespace vexto::cli {

int runDetect(const Args&) { return usageError("detect 尚未提供"); }

}  // namespace vexto::cli
