/*
 * Checks line breaking and eliding with a fixed advance of one unit per character, so the expected
 * results can be counted by hand. One table pins exact breaks for single rules. A second test
 * sweeps longer texts over many widths and checks properties of each line instead of exact output,
 * using the small helpers above it. The last table covers elide, which returns a single line.
 */
#include "main/line_breaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexto::app {
namespace {

// Every character one unit wide: widths below count characters.
float oneEach(char32_t) {
  return 1.0f;
}

// Copies the returned views into strings, so a whole result compares with a literal list.
std::vector<std::string> lines(std::string_view text, float width) {
  std::vector<std::string> out;
  for (std::string_view line : breakLines(text, width, oneEach)) out.emplace_back(line);
  return out;
}

using Lines = std::vector<std::string>;

TEST(BreakLines, FollowsTheRulesOfChineseText) {
  struct Case {
    const char* what;
    std::string text;
    float width;
    Lines expected;
  };
  // "安装完成。然后" at width 4 overflows at "。", which may not start a line, so the break falls back to
  // before "成". Without an earlier break a word is cut, as "abcd", "efgh", "ij". At width 1 "成。"
  // still comes out whole, two units wide, since a line takes at least one character and its marks
  // stay with it.
  const Case cases[] = {
      {"between any two Chinese characters", "安装失败原因很多", 3, {"安装失", "败原因", "很多"}},
      {"a fitting text stays one line", "安装完成", 4, {"安装完成"}},
      {"never before a closing mark", "安装完成。然后", 4, {"安装完", "成。然后"}},
      {"never before an ellipsis", "正在安装到目录…", 7, {"正在安装到目", "录…"}},
      {"never after an opening mark", "请看（说明）", 3, {"请看", "（说", "明）"}},
      {"nor before ASCII closing marks", "插件目录(Plugins)", 9, {"插件目录", "(Plugins)"}},
      {"a Latin word stays whole", "安装到 SketchUp 的插件目录", 10, {"安装到", "SketchUp 的", "插件目录"}},
      {"a Latin word next to Chinese", "安装到SketchUp里", 9, {"安装到", "SketchUp里"}},
      {"a version number stays whole", "版本 2.4.0 已发布", 7, {"版本", "2.4.0 已", "发布"}},
      {"a word longer than the line is cut", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a path breaks after its separators",
       "C:\\Users\\someone\\AppData",
       10,
       {"C:\\Users\\", "someone\\", "AppData"}},
      {"also after a forward slash", "/home/someone/cache/x", 9, {"/home/", "someone/", "cache/x"}},
      {"\"//\" stays together", "https://a.test/b", 9, {"https://", "a.test/b"}},
      {"blanks at a break are dropped", "ab   cd", 3, {"ab", "cd"}},
      {"the bullet stays with what follows",
       "· C:\\very\\long\\path：全新安装",
       8,
       {"· C:\\", "very\\", "long\\", "path：全新安", "装"}},
      {"the bullet stays with a long word", "· abcdefgh", 4, {"· ab", "cdef", "gh"}},
      {"line feeds end lines, empty ones kept", "第一行\n\n第三行", 10, {"第一行", "", "第三行"}},
      {"a CR LF is one line feed", "甲\r\n乙", 10, {"甲", "乙"}},
      {"an empty text is one empty line", "", 5, {""}},
      {"a cut word never leaves a closing mark first", "abcdefg：", 7, {"abcdef", "g："}},
      {"a line holds one character at least", "安装", 0.5f, {"安", "装"}},
      {"with its closing marks", "完成。", 1, {"完", "成。"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(c.text, c.width), c.expected) << c.what;
}

// Compares whole UTF-8 sequences, as most marks take several bytes. An empty line matches none.
// The list is separate from the breaker's own set, so the check does not rest on it.
bool isClosingStart(std::string_view line) {
  for (std::string_view mark : {"，", "。", "、", "；", "：", "？", "！", "）", "】", "》", "」",
                                "』", "…",  ",",  ".",  ";",  ":",  "?",  "!",  ")",  "]",  ">"})
    if (line.substr(0, mark.size()) == mark) return true;
  return false;
}

bool isOpeningEnd(std::string_view line) {
  // The size test must come first: for a line shorter than the mark the unsigned subtraction would
  // wrap and substr would throw.
  for (std::string_view mark : {"（", "【", "《", "「", "『", "(", "[", "<", "·"})
    if (line.size() >= mark.size() && line.substr(line.size() - mark.size()) == mark) return true;
  return false;
}

// Going byte by byte works because no multi-byte UTF-8 character contains the byte of a blank or
// line feed.
std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// The program's own long texts at every width: lines fit (or hold one character), no line starts with
// closing or ends with opening punctuation, and nothing but blanks is lost or added.
TEST(BreakLines, KeepsItsPromisesOnTheProgramsTexts) {
  // The 64-character runs exceed even the widest line, so each width has to cut inside a word: at
  // 60 into 60 and 4.
  const std::string texts[] = {
      "检测到 SketchUp 正在运行。安装前请先完全退出 SketchUp，否则文件可能替换失败。",
      "如果 SketchUp 装在非默认位置，可以手动指定它的插件目录（Plugins）。",
      "· C:\\users\\Public\\测试用户\\AppData\\Roaming\\SketchUp\\SketchUp 2024\\SketchUp\\Plugins：由 1.0.0 "
      "升级到 2.4.0，写入 4 个文件",
      "安装包校验失败，已丢弃。\n服务器声明 sha256：" + std::string(64, 'a') + "\n实际下载得到：  " +
          std::string(64, 'b') + "\n请重试；若反复失败请联系我们。",
      "无法连接版本服务：Couldn't connect to server "
      "(https://updates.vexto.test/api/version/installer-package)",
  };
  for (const std::string& text : texts) {
    // The width check below is strict, so the sweep starts where a character with its marks, such
    // as "s）。" at three units, still fits.
    for (float width = 4; width <= 60; ++width) {
      SCOPED_TRACE(text + " at " + std::to_string(width));
      std::string joined;
      for (std::string_view line : breakLines(text, width, oneEach)) {
        const float w = textWidth(line, oneEach);
        EXPECT_LE(w, width) << line;
        EXPECT_FALSE(isClosingStart(line)) << line;
        EXPECT_FALSE(isOpeningEnd(line)) << line;
        joined += line;
      }
      // Both sides are stripped because breaking drops blanks at line ends and the line feeds
      // themselves.
      EXPECT_EQ(withoutBlanks(joined), withoutBlanks(text));
    }
  }
}

TEST(Elide, EndsATextThatDoesNotFitInAnEllipsis) {
  struct Case {
    std::string text;
    float width;
    std::string expected;
  };
  // At width 6 the ellipsis takes one unit and leaves room for five characters. At 0.5 the room is
  // negative, so the ellipsis stands alone, wider than asked.
  const Case cases[] = {
      {"修复了中文路径下的安装问题。", 14, "修复了中文路径下的安装问题。"},
      {"修复了中文路径下的安装问题。", 6, "修复了中文…"},
      {"fixed a bug in paths", 9, "fixed a…"},  // no blank before the ellipsis
      {"第一行\n第二行", 20, "第一行…"},
      {"很长", 0.5f, "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(elide(c.text, c.width, oneEach), c.expected) << c.text;
}

}  // namespace
}  // namespace vexto::app
