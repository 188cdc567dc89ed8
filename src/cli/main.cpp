// vexto-installer-cli: detection, version query, installation and package checks from a console.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "platform/console.h"

namespace vexto::cli {

namespace {

constexpr std::string_view HELP =
    "用法：\n"
    "  vexto-installer-cli detect [--json]\n"
    "  vexto-installer-cli query [--json]\n"
    "  vexto-installer-cli install [--to FOLDER]... [--no-detected] [--allow-downgrade] [--json]\n"
    "  vexto-installer-cli install-file PACKAGE --plugins-dir DIR [--previous VERSION] [--signature FILE]\n"
    "                                   [--allow-downgrade] [--json]\n"
    "  vexto-installer-cli check PACKAGE [--plugins-dir DIR] [--signature FILE] [--json]\n"
    "  vexto-installer-cli uninstall [--from FOLDER]... [--no-detected] [--json]\n"
    "  vexto-installer-cli --help | --version\n"
    "\n"
    "detect        列出检测到的 SketchUp 版本及其插件目录\n"
    "query         向版本服务查询最新的安装包\n"
    "install       下载、校验并安装到检测到的和 --to 指定的插件目录\n"
    "install-file  把本地安装包装进指定的插件目录\n"
    "check         检查本地安装包，不写入任何文件\n"
    "uninstall     从检测到的和 --from 指定的插件目录中卸载 Vexto\n"
    "\n"
    "签名：安装包须带发行方的 minisign 签名（版本服务给出，或下载地址加 .minisig；本地安装包旁的\n"
    "  PACKAGE.minisig，或 --signature FILE），签名无效则不做任何改动。\n"
    "  --allow-downgrade  插件目录中已有更新的版本时也安装（否则该目录保持不变）\n"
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
    "退出码：0 成功，1 操作失败，2 用法错误。\n";

}  // namespace

void writeOut(std::string_view text) {
  platform::writeStandardOutput(text);
}

void writeErr(std::string_view text) {
  platform::writeStandardError(text);
}

bool stderrIsTerminal() {
  return platform::standardErrorIsTerminal();
}

int usageError(std::string_view message) {
  writeErr(std::string(message) + "\n");
  return EXIT_USAGE;
}

namespace {

int runCommand(const std::vector<std::string>& argv, platform::Platform& platform,
               const session::VendorKeys& keys) {
  if (argv.size() < 2) {
    writeErr(HELP);
    return EXIT_USAGE;
  }
  const std::string& command = argv[1];
  const Args args(argv.begin() + 2, argv.end());
  if (command == "--help" || command == "-h") {
    writeOut(HELP);
    return EXIT_OK;
  }
  if (command == "--version") {
    writeOut("vexto-installer-cli " VEXTO_VERSION "\n");
    return EXIT_OK;
  }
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
  // Redirected output is UTF-8 with "\n" line ends, as scripts and JSON readers expect.
  platform::useBinaryStandardStreams();
  const int status = runCommand(argv, platform, keys);
  // A worker that has sent its result may still be exiting: the program ends only once it is gone.
  platform.joinThreads();
  return status;
}

}  // namespace vexto::cli
