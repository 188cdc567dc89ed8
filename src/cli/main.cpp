// vexto-installer-cli: detection, version query, installation and package checks from a console.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "platform/console.h"

namespace vexto::cli {

namespace {

// Goes to standard output when asked for, and to standard error when no command was given. Its
// exit code paragraph describes the statuses returned by usageError and exitStatusOf, so they have
// to change together.
constexpr std::string_view HELP =
    "用法：\n"
    "  vexto-installer-cli detect [--json]\n"
    "  vexto-installer-cli query [--json]\n"
    "  vexto-installer-cli install [--to FOLDER]... [--no-detected] [--allow-downgrade] [--json]\n"
    "  vexto-installer-cli install-file PACKAGE --plugins-dir DIR [--previous VERSION] [--signature FILE]\n"
    "                                   [--allow-downgrade] [--json]\n"
    "  vexto-installer-cli check PACKAGE [--plugins-dir DIR] [--signature FILE] [--json]\n"
    "  vexto-installer-cli uninstall [--from FOLDER]... [--no-detected] [--json]\n"
    "  vexto-installer-cli --help | -h | /? | --version\n"
    "  每个命令都可以再加 --log FILE。\n"
    "\n"
    "命令：\n"
    "  detect        列出检测到的 SketchUp 版本及其插件目录\n"
    "  query         向版本服务查询最新的安装包\n"
    "  install       下载、校验并安装到检测到的和 --to 指定的插件目录\n"
    "  install-file  把本地安装包装进指定的插件目录\n"
    "  check         检查本地安装包，不写入任何文件\n"
    "  uninstall     从检测到的和 --from 指定的插件目录中卸载 Vexto\n"
    "\n"
    "选项：\n"
    "  --to FOLDER          另外装入的文件夹，可重复：Plugins 文件夹本身，或 SketchUp 文件夹（用其中的 "
    "SketchUp\\Plugins，没有则用 Plugins）\n"
    "  --from FOLDER        另外从中卸载的文件夹，可重复，认法与 --to 相同\n"
    "  --no-detected        不用检测到的插件目录，只用 --to 或 --from 给出的\n"
    "20xx\\SketchUp\\Plugins），需要管理员权限\n"
    "  --plugins-dir DIR    install-file 和 check 的插件目录，按原样使用\n"
    "  --previous VERSION   install-file：目录中原有的版本，只用于结果说明（不给则读取目录中已安装的版本）\n"
    "  --signature FILE     本地安装包的签名文件（不给则用安装包旁的 PACKAGE.minisig）\n"
    "  --allow-downgrade    插件目录中已有更新的版本时也安装（否则该目录保持不变）\n"
    "  --json               输出 JSON，总是 UTF-8，与控制台代码页无关；install 的进度每秒至多 10 条\n"
    "  --log FILE           日志追加到 FILE（默认 %LOCALAPPDATA%\\Vexto\\installer.log，满 1 MiB 轮换）\n"
    "  --help、-h、/?       显示本说明\n"
    "  --version            显示版本\n"
    "\n"
    "输出：结果写到标准输出，进度和错误写到标准错误。重定向到文件或管道时按控制台的代码页写出\n"
    "  （该代码页没有的字符写成 ?）；不在终端上时，进度只在换步骤时、每 10 % 或每 5 秒写一行。\n"
    "\n"
    "签名：安装包须带发行方的 minisign 签名（版本服务给出，或下载地址加 .minisig；本地安装包旁的\n"
    "  PACKAGE.minisig，或 --signature FILE），签名无效则不做任何改动。\n"
    "\n"
    "网络：\n"
    "  VEXTO_INSTALLER_API_BASE  版本服务地址，须用 https://（只有 localhost、127.x.x.x、[::1] 可用 "
    "http://）；\n"
    "                            版本查询只跟随到 HTTPS 地址的重定向\n"
    "  https_proxy、HTTPS_PROXY、http_proxy、all_proxy、ALL_PROXY、no_proxy、NO_PROXY\n"
    "                            代理，用法与 curl 相同；设置了其中任何一个，就只按这些变量选择代理\n"
    "  CURL_CA_BUNDLE、SSL_CERT_FILE  另外信任的 CA 证书文件（PEM）\n"
    "  代理要求登录时，把用户名和密码写进代理地址：http://用户名:密码@代理:端口\n"
    "  Windows 上没有设置代理变量时，使用当前用户的系统代理设置：自动检测、PAC 脚本，或固定代理及其例外\n"
    "  列表（含 <local>）；系统代理要求 NTLM 或 Kerberos 登录时，以当前登录的 Windows 用户登录。\n"
    "  本机地址（localhost、127.x.x.x、[::1]）总是直连，不经任何代理，即使例外列表含有 <-loopback>。\n"
    "  所有连接都要求 TLS 1.2 或更高版本。\n"
    "\n"
    "退出码：0 成功，1 操作失败，2 用法错误，3 SketchUp 正在运行，4 另一个安装程序正在使用插件目录\n"
    "  （3 和 4 时没有做任何改动，稍后再试即可）。\n";

bool asksForHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "/?";
}

}  // namespace

void writeOut(std::string_view text) {
  platform::writeStandardOutput(text);
}

// Asks for UTF-8 by name, so that JSON does not follow the console's code page as plain text may.
void writeJsonOut(std::string_view json) {
  platform::writeStandardOutput(json, platform::StreamText::Utf8);
}

void writeErr(std::string_view text) {
  platform::writeStandardError(text);
}

namespace {

// The log of the run under way: one run per process, as there is one standard output.
const session::RunLog* currentLog = nullptr;
// Stands in before run has opened its log and after it has let go of it, so callers of runLog need
// no null test.
const session::RunLog noLog;

}  // namespace

// The reference is to a local object of run, so it must not be kept beyond the command that asked
// for it.
const session::RunLog& runLog() {
  return currentLog ? *currentLog : noLog;
}

void logLine(std::string_view line) {
  runLog().write(line);
}

bool stderrIsTerminal() {
  return platform::standardErrorIsTerminal();
}

// Returns the status as well, so that a command can end with a single return statement.
int usageError(std::string_view message) {
  logLine("用法错误：" + std::string(message));
  writeErr(std::string(message) + "\n");
  return EXIT_USAGE;
}

namespace {

// Expects the arguments with --log already taken out and the program name still at index 0. Help
// and version return before the start line is logged.
int runCommand(const std::vector<std::string>& argv, platform::Platform& platform,
               const session::VendorKeys& keys) {
  // Also guards the iterator arithmetic below: begin() + 2 would lie past the end of a list that
  // holds the program name alone.
  if (argv.size() < 2) {
    writeErr(HELP);
    return EXIT_USAGE;
  }
  const std::string& command = argv[1];
  const Args args(argv.begin() + 2, argv.end());
  // Asked anywhere, as Windows programs take /? after a command too.
  if (std::any_of(argv.begin() + 1, argv.end(), asksForHelp)) {
    // Wins over everything else on the line: an unknown command followed by -h still prints the
    // help and ends with EXIT_OK.
    writeOut(HELP);
    return EXIT_OK;
  }
  // Counts only in the command's place; after a command, --version is left to that command's own
  // parsing.
  if (command == "--version") {
    writeOut("vexto-installer-cli " VEXTO_VERSION "\n");
    return EXIT_OK;
  }
  std::string line = "开始：";
  // Joined with single spaces and without quotes, so a folder name containing a space looks like
  // two arguments in the log.
  for (std::size_t i = 1; i < argv.size(); ++i) line += (i > 1 ? " " : "") + argv[i];
  logLine(line);
  if (command == "detect") return runDetect(args, platform, platform);
  if (command == "query") return runQuery(args, platform, platform);
  if (command == "install") return runInstall(args, platform, platform, platform, keys);
  if (command == "install-file") return runInstallFile(args, platform, platform, platform, keys);
  if (command == "check") return runCheck(args, platform, keys);
  if (command == "uninstall") return runUninstall(args, platform, platform, platform);
  return usageError("未知命令：" + command + "（用 --help 查看用法）");
}

}  // namespace

int run(const std::vector<std::string>& argv, platform::Platform& platform, const session::VendorKeys& keys) {
  // Redirected output has "\n" line ends, as scripts and JSON readers expect.
  platform::useBinaryStandardStreams();
  // --log FILE belongs to no command: taken out wherever it stands.
  std::vector<std::string> rest;
  // Stays empty without --log, which leaves the choice of file to openRunLog. When the option is
  // repeated, the last one wins.
  std::optional<std::filesystem::path> logFile;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // Index 0 is the program name and is kept whatever it says. From "cli detect --log a.txt
    // --json" the commands see "cli detect --json".
    if (i == 0 || argv[i] != "--log") {
      rest.push_back(argv[i]);
    } else if (i + 1 < argv.size()) {
      // The next argument is taken as the file name even if it looks like an option, and ++i keeps
      // it out of rest.
      logFile = platform::pathFromText(argv[++i]);
    } else {
      // No log is open yet, so the line usageError logs goes to noLog and only standard error
      // shows the message.
      return usageError("选项 --log 缺少参数");
    }
  }
  const session::RunLog log =
      session::openRunLog(platform, platform, platform, "vexto-installer-cli " VEXTO_VERSION, logFile);
  // Has to be set before runCommand, as everything the commands log passes through this pointer.
  currentLog = &log;
  const int status = runCommand(rest, platform, keys);
  // Mirrors the early returns of runCommand, so that an end line is written exactly when a start
  // line was. A new early return there needs its counterpart here.
  if (rest.size() >= 2 && !std::any_of(rest.begin() + 1, rest.end(), asksForHelp) && rest[1] != "--version")
    logLine("结束：退出码 " + std::to_string(status));
  // A worker that has sent its result may still be exiting: the program ends only once it is gone.
  platform.joinThreads();
  // Cleared before log goes out of scope; otherwise runLog would hand out a destroyed object.
  currentLog = nullptr;
  return status;
}

}  // namespace vexto::cli
