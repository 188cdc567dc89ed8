// query: which package the version service offers now.
#include "cli/cli.h"
#include "cli/output.h"
#include "platform/text.h"
#include "session/install_id.h"
#include "session/install_worker.h"

namespace vexto::cli {

// Asks the version service which package it offers and prints the answer as one JSON object or as
// text. The query uses an install id made for this call. A failed query goes to fail, which is
// told the output form, and leaves no log line here.
int runQuery(const Args& args, platform::System& system, platform::Threads& threads) {
  const Result<ParsedArgs> parsed = parseArgs(args, {}, {"--json"}, 0);
  if (!parsed) return usageError(parsed.error());
  const bool json = parsed->has("--json");
  const Result<api::PackageInfo> info =
      session::queryPackageInfo(system, threads, session::makeInstallId(threads));
  if (!info) return fail(info, json);
  logLine("版本服务：Vexto " + info->version + "，" + info->fileName);
  if (json) {
    writeJsonOut(jsonLine({{"version", info->version},
                           {"fileName", info->fileName},
                           {"size", info->size},
                           {"sha256", info->sha256},
                           {"downloadUrl", info->downloadUrl},
                           {"notes", info->notes}}));
  } else {
    // The text shows the size twice, rounded for reading and as the exact byte count; JSON carries
    // only the number.
    std::string text = "最新版本：" + info->version + "\n" + "文件名：" + info->fileName + "\n" + "大小：" +
                       text::formatByteSize(info->size) + "（" + std::to_string(info->size) + " 字节）\n" +
                       "SHA-256：" + info->sha256 + "\n" + "下载地址：" + info->downloadUrl + "\n";
    // Empty notes drop this line, while the JSON form keeps the key.
    if (!info->notes.empty()) text += "更新说明：" + info->notes + "\n";
    writeOut(text);
  }
  return EXIT_OK;
}

}  // namespace vexto::cli
