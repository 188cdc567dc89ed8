/*
 * Checks the shortening rules by exact strings at chosen widths. Characters measure one or two
 * units, so each expected result can be counted by hand. Several widths sit right at the edge
 * where one more component no longer fits.
 */
#include "main/fit.h"

#include <gtest/gtest.h>

namespace vexto::app {
namespace {

// Every character one unit wide, Chinese ones two: widths are easy to count.
const AdvanceFn ADVANCE = [](char32_t c) { return c >= 0x2E80 ? 2.0f : 1.0f; };

TEST(ElideMiddle, KeepsTheRootAndAsMuchOfTheTailAsFits) {
  struct Case {
    std::string path;
    float width;
    std::string shown;
  };
  const std::string plugins =
      "C:\\Users\\someone\\AppData\\Roaming\\SketchUp\\SketchUp 2024\\SketchUp\\Plugins";
  // With root and ellipsis, the tail from "\SketchUp 2024" on takes 3 + 1 + 14 + 9 + 8 = 35 units:
  // it fits in 40, while 34 drops that component. The path with the Chinese folder takes exactly
  // 23, so 22 loses the folder.
  const Case cases[] = {
      {plugins, 200, plugins},
      {plugins, 40, "C:\\…\\SketchUp 2024\\SketchUp\\Plugins"},
      {plugins, 34, "C:\\…\\SketchUp\\Plugins"},
      {plugins, 12, "C:\\…\\Plugins"},
      // Not even the last component fits beside the root: the end goes instead.
      {plugins, 10, "C:\\Users\\…"},
      {"/home/someone/.wine/drive_c/users/someone/Plugins", 24, "/…/users/someone/Plugins"},
      {"\\\\server\\share\\team\\SketchUp\\Plugins", 30, "\\\\server\\share\\…\\Plugins"},
      {"C:/用户/中文文件夹/Plugins", 23, "C:/…/中文文件夹/Plugins"},
      {"C:/用户/中文文件夹/Plugins", 22, "C:/…/Plugins"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elideMiddle(c.path, c.width, ADVANCE), c.shown) << c.path << " in " << c.width;
    // Whichever way a path was shortened, the result may not exceed its width.
    EXPECT_LE(textWidth(elideMiddle(c.path, c.width, ADVANCE), ADVANCE), std::max(c.width, 0.0f));
  }
}

TEST(FitRow, FixedTextsKeepTheirRoomAndTheOthersGiveWayFirst) {
  struct Case {
    const char* name;
    std::vector<RowItem> items;
    float width;
    std::vector<std::string> shown;
  };
  // The notes start at 14 + 1 + 1 + 1 = 17, which leaves 13 of 30 units: six Chinese characters
  // and the ellipsis. In 16 units their room is -1 and the ellipsis still shows. The hand-picked
  // path gets 56 - 13 - 7 = 36 units and its shortened form takes 35.
  const std::vector<Case> cases = {
      {"the header: the notes give way to the version",
       {{"当前版本 2.4.0", Fit::Fixed}, {"", Fit::End, 1}, {"修复了中文路径下的安装问题。", Fit::End}},
       30,
       {"当前版本 2.4.0", "", "修复了中文路…"}},
      {"the version stays whole when nothing else fits",
       {{"当前版本 2.4.0", Fit::Fixed}, {"", Fit::End, 1}, {"修复了中文路径下的安装问题。", Fit::End}},
       16,
       {"当前版本 2.4.0", "", "…"}},
      {"a hand-picked folder: the caption and the button stay, the path loses its middle",
       {{"· 手动指定：", Fit::Fixed},
        {"D:\\Work\\SketchUp 2024\\SketchUp\\Plugins", Fit::Middle},
        {"", Fit::End, 6}},
       56,
       {"· 手动指定：", "D:\\…\\SketchUp 2024\\SketchUp\\Plugins", ""}},
      {"everything fits",
       {{"· 手动指定：", Fit::Fixed}, {"D:\\P", Fit::Middle}, {"", Fit::End, 6}},
       44,
       {"· 手动指定：", "D:\\P", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitRow(c.items, c.width, 1, ADVANCE), c.shown) << c.name;
  }
}

TEST(FitText, EachFitGivesWayItsOwnWay) {
  const std::string path = "C:\\a\\b\\c\\Plugins";
  EXPECT_EQ(fitText(path, Fit::Fixed, 3, ADVANCE), path);
  // Five characters and the ellipsis fill the six units; Wrap must give the same, as fitText makes
  // one line.
  EXPECT_EQ(fitText(path, Fit::End, 6, ADVANCE), "C:\\a\\…");
  EXPECT_EQ(fitText(path, Fit::Wrap, 6, ADVANCE), "C:\\a\\…");
  EXPECT_EQ(fitText(path, Fit::Middle, 12, ADVANCE), "C:\\…\\Plugins");
  EXPECT_EQ(leastWidth(path, Fit::Fixed, ADVANCE), textWidth(path, ADVANCE));
  EXPECT_EQ(leastWidth(path, Fit::Middle, ADVANCE), 1.0f);
}

TEST(BreakHanging, LaterLinesOfABulletLineHangUnderItsText) {
  const HangingLines hanging = breakHanging("· 一二三四五六七八", 10, ADVANCE);
  EXPECT_EQ(hanging.bullet, "· ");
  // 10 units less the bullet's 2 leave four Chinese characters a line.
  EXPECT_EQ(hanging.lines, (std::vector<std::string_view>{"一二三四", "五六七八"}));
  // Without a bullet no width is held back, so a line takes five characters instead of four.
  const HangingLines plain = breakHanging("一二三四五六七八", 10, ADVANCE);
  EXPECT_TRUE(plain.bullet.empty());
  EXPECT_EQ(plain.lines, (std::vector<std::string_view>{"一二三四五", "六七八"}));
}

}  // namespace
}  // namespace vexto::app
