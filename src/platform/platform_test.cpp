#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "test_support.h"

namespace vexto::platform {
namespace {

#ifdef _WIN32
constexpr char SEP = '\\';
#else
constexpr char SEP = '/';
#endif

TEST(Paths, JoinAddsOneSeparatorUnlessTheBaseEndsInOne) {
  const std::string sep(1, SEP);
  EXPECT_EQ(pathToText(joinPath(pathFromText("plugins"), "Vexto")), "plugins" + sep + "Vexto");
  EXPECT_EQ(pathToText(joinPath(pathFromText("plugins" + sep), "Vexto")), "plugins" + sep + "Vexto");
  // The appended text keeps its own separators.
  EXPECT_EQ(pathToText(joinPath(pathFromText("p"), "Vexto/lib/a.rb")), "p" + sep + "Vexto/lib/a.rb");
#ifdef _WIN32
  EXPECT_EQ(pathToText(joinPath(pathFromText("C:/x/"), "a")), "C:/x/a");
#endif
}

TEST(Paths, TextRoundTripKeepsChinese) {
  const std::string text = "C:\\Users\\张伟\\AppData";
  EXPECT_EQ(pathToText(pathFromText(text)), text);
}

TEST(Paths, ChineseNamesReachTheFileSystem) {
  testing::TempDir dir;
  const fs::path file = dir / "张伟/插件.txt";
  testing::writeFile(file, "x");
  EXPECT_TRUE(systemPlatform().pathExists(file));
  EXPECT_TRUE(systemPlatform().pathExists(dir / "张伟"));
  EXPECT_FALSE(systemPlatform().pathExists(dir / "李四"));
}

#ifndef _WIN32
TEST(Paths, BytesThatAreNotUtf8ShowAsReplacement) {
  EXPECT_EQ(pathToText(fs::path("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}
#endif

TEST(OsErrors, TextEndsWithTheCodeAndHasNoTrailingWhiteSpace) {
#ifdef _WIN32
  const int code = 2;  // ERROR_FILE_NOT_FOUND
#else
  const int code = ENOENT;
#endif
  const std::string text = osErrorText(code);
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  const char last = text[text.size() - suffix.size() - 1];
  EXPECT_FALSE(last == ' ' || last == '\n' || last == '\r');
}

TEST(Environment, UnsetIsAbsentAndValuesAreUtf8) {
  EXPECT_FALSE(systemPlatform().environmentVariable("VEXTO_TEST_SURELY_UNSET").has_value());
#ifdef _WIN32
  _wputenv_s(L"VEXTO_TEST_VALUE", L"\u5f20\u4f1f");
#else
  setenv("VEXTO_TEST_VALUE", "张伟", 1);
#endif
  EXPECT_EQ(systemPlatform().environmentVariable("VEXTO_TEST_VALUE"), "张伟");
}

TEST(Directories, PrivateDirectoriesAreCreatedWithTheirParents) {
  testing::TempDir dir;
  const fs::path target = dir / "a/b/vexto-installer";
  EXPECT_FALSE(createPrivateDirectories(target));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(createPrivateDirectories(target)) << "an existing directory is fine";
#ifndef _WIN32
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  testing::writeFile(dir / "file", "x");
  EXPECT_TRUE(createPrivateDirectories(dir / "file"));
}

}  // namespace
}  // namespace vexto::platform
