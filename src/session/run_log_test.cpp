#include "session/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fake_platform.h"
#include "test_support.h"

namespace vexto::session {
namespace {

namespace fs = std::filesystem;

TEST(RunLog, LeavesOutUserNamesPasswordsAndQueryStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"代理 http://alice:s3cret@proxy:3128 拒绝", "代理 http://***@proxy:3128 拒绝"},
      {"下载失败：https://dl.vexto.cn/p.rbz?X-Amz-Signature=abc&t=1（HTTP 403）",
       "下载失败：https://dl.vexto.cn/p.rbz?***（HTTP 403）"},
      {"https://u@h/a@b?x=1 and http://plain/x", "https://***@h/a@b?*** and http://plain/x"},
      {"请在 https_proxy 中写上用户名和密码（http://用户名:密码@代理:端口）",
       "请在 https_proxy 中写上用户名和密码（http://***@代理:端口）"},
      {"无法连接到 127.0.0.1:8443（连接被拒绝）", "无法连接到 127.0.0.1:8443（连接被拒绝）"},
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(withoutSecrets(text), logged);
}

TEST(RunLog, AppendsOneLineAStepAndRotatesAtOneMebibyte) {
  testing::TempDir dir;
  testing::FakePlatform fake;
  fake.threads.clock = std::chrono::system_clock::time_point(std::chrono::seconds(1797000000));
  fake.system.logDir = dir / "state" / "vexto-installer";
  const fs::path file = *fake.system.logDir / "installer.log";

  {
    const RunLog log = openRunLog(fake, fake, fake, "vexto-installer-cli 1.0.0", std::nullopt);
    ASSERT_EQ(log.path(), file);
    const RunLog copy = log;
    log.write("开始：install");
    copy.write("失败：安装包校验失败，已丢弃。\n服务器声明 sha256：00\n实际下载得到：  11");
  }
  EXPECT_EQ(testing::readFile(file),
            "2026-12-11T14:40:00Z vexto-installer-cli 1.0.0 开始：install\n"
            "2026-12-11T14:40:00Z vexto-installer-cli 1.0.0 失败：安装包校验失败，已丢弃。\\n服务器声明 "
            "sha256：00\\n实际下载得到：  11\n");

  // Past 1 MiB the next run starts a new file and keeps one older.
  testing::writeFile(file, std::string(RUN_LOG_ROTATE_BYTES, 'x'));
  openRunLog(fake, fake, fake, "p", std::nullopt).write("next");
  EXPECT_EQ(fs::file_size(platform::joinPath(file.parent_path(), "installer.log.1")), RUN_LOG_ROTATE_BYTES);
  EXPECT_EQ(testing::readFile(file), "2026-12-11T14:40:00Z p next\n");

  // A file named by the user is only appended to.
  const fs::path chosen = dir / "mine.log";
  testing::writeFile(chosen, std::string(RUN_LOG_ROTATE_BYTES, 'y'));
  openRunLog(fake, fake, fake, "p", chosen).write("mine");
  EXPECT_EQ(fs::file_size(chosen), RUN_LOG_ROTATE_BYTES + 28);
  EXPECT_FALSE(fs::exists(dir / "mine.log.1"));

  // No log folder, no log.
  fake.system.logDir.reset();
  EXPECT_EQ(openRunLog(fake, fake, fake, "p", std::nullopt).path(), std::nullopt);
}

}  // namespace
}  // namespace vexto::session
