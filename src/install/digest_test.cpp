/*
 * Runs fileSha256 on real files in a TempDir: known digests at several sizes, then the error text
 * when a path cannot be opened as a file. Each test asserts ok() before it uses the digest or the
 * error, as a result holds one or the other.
 */
#include "install/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace vexto::install {
namespace {

using testing::TempDir;

// The period of 251 does not divide the 1048576-byte buffer (remainder 149), so the second read
// starts with 149 where the first starts with 0. Blocks hashed twice or out of order would change
// the digest.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(FileSha256, KnownDigests) {
  struct Case {
    std::string content;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Crosses the read buffer twice and ends 3 bytes into a third read.
      {pattern(2 * 1048576 + 3), "9d5bd11e1a0db7e737b58c7b3c0eaabeab2d7adb4b328b455607f2c50ad029d2"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto file = dir / "package.rbz";
    testing::writeFile(file, c.content);
    const auto digest = fileSha256(platform::systemPlatform(), file);
    ASSERT_TRUE(digest.ok()) << digest.error();
    EXPECT_EQ(*digest, c.digest) << "content of " << c.content.size() << " bytes";
  }
}

TEST(FileSha256, OpenFailureNamesThePath) {
  TempDir dir;
  const auto missing = dir / "gone.rbz";
  const auto digest = fileSha256(platform::systemPlatform(), missing);
  ASSERT_FALSE(digest.ok());
  // Code 2 is a missing file on both systems: ENOENT on POSIX, ERROR_FILE_NOT_FOUND on Windows.
  EXPECT_EQ(digest.error(), "无法读取 " + platform::pathToText(missing) + "：" + platform::osErrorText(2));

  // A package folder under a Chinese user name still reaches the file, and shows in the message as text.
  const auto chinese = dir / "Users/张伟/Temp/vexto-installer/包.rbz";
  const auto absent = fileSha256(platform::systemPlatform(), chinese);
  ASSERT_FALSE(absent.ok());
  // The parent folders are missing too, which Windows reports under another code, so only the name
  // is looked for.
  EXPECT_NE(absent.error().find("张伟"), std::string::npos) << absent.error();
  testing::writeFile(chinese, "abc");
  const auto present = fileSha256(platform::systemPlatform(), chinese);
  ASSERT_TRUE(present.ok()) << present.error();
  EXPECT_EQ(*present, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileSha256, DirectoryIsNotReadAsAFile) {
  TempDir dir;
  const auto digest = fileSha256(platform::systemPlatform(), dir.path());
  ASSERT_FALSE(digest.ok());
  // rfind at position 0 tests for a prefix; the system's reason behind it is left open.
  EXPECT_EQ(digest.error().rfind("无法读取 " + platform::pathToText(dir.path()) + "：", 0), 0u)
      << digest.error();
}

}  // namespace
}  // namespace vexto::install
