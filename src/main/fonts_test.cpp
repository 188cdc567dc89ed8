/*
 * Checks which candidate file the install functions choose, where its name lands in the family,
 * and that CjkFontLoad gives the same result with a thread and without. Font files here are short
 * texts in a temporary directory, since installing a font does not parse it; only the compiled-in
 * font is checked for real font data. One FakePlatform stands in for files, desktop and threads,
 * which is why it is passed several times in a call.
 */
#include "main/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"
#include "main/font_load.h"
#include "test_support.h"

namespace vexto::app {
namespace {

using vexto::testing::FakePlatform;
using vexto::testing::TempDir;
using vexto::testing::writeFile;

const char* const CANDIDATES[] = {"msyh.ttc", "msyh.ttf", "simhei.ttf", "simsun.ttc", "Deng.ttf"};

TEST(InstallCjkFont, TakesTheFirstReadableCandidateAsTheFamilysLastFont) {
  struct Case {
    std::vector<std::string> present;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {{"msyh.ttc", "msyh.ttf", "simhei.ttf", "simsun.ttc", "Deng.ttf"}, "msyh.ttc"},
      {{"simsun.ttc"}, "simsun.ttc"},
      {{"simhei.ttf", "Deng.ttf"}, "simhei.ttf"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.value_or("none"));
    TempDir dir;
    FakePlatform platform;
    // Every candidate is offered, in this order, but only those in present exist on disk. With
    // just simhei.ttf and Deng.ttf written, the two msyh entries must be passed over and
    // simhei.ttf taken.
    for (const char* name : CANDIDATES) platform.desktop.fonts.push_back({dir / name, 0});
    for (const auto& name : c.present) writeFile(dir / name, "font bytes of " + name);
    FontSet fonts = defaultFontSet();
    const FontSet before = fonts;
    EXPECT_EQ(installCjkFont(fonts, platform, platform), c.chosen.has_value());
    // With nothing readable the set must stay as it was, in its family lists and in its number of
    // fonts.
    if (!c.chosen) {
      EXPECT_EQ(fonts.families, before.families);
      EXPECT_EQ(fonts.fonts.size(), before.fonts.size());
      continue;
    }
    const NamedFont* cjk = fonts.font(CJK_FONT_NAME);
    ASSERT_TRUE(cjk);
    EXPECT_EQ(std::string(cjk->bytes), "font bytes of " + *c.chosen);
    EXPECT_EQ(cjk->faceIndex, 0);
    std::vector<std::string> expected = before.families.at(PROPORTIONAL);
    expected.push_back(CJK_FONT_NAME);
    EXPECT_EQ(fonts.families.at(PROPORTIONAL), expected);
  }
}

TEST(InstallCjkFont, ReplacesAnEarlierFontOfThatNameAndKeepsTheFaceIndex) {
  TempDir dir;
  FakePlatform platform;
  // A missing file and a directory come first, and neither may end the search. The third entry's
  // face index of 2 shows that the index comes from the candidate actually read.
  platform.desktop.fonts = {{dir / "missing.ttc", 0}, {dir / "a-directory", 0}, {dir / "noto.ttc", 2}};
  std::filesystem::create_directories(dir / "a-directory");
  writeFile(dir / "noto.ttc", "noto");
  FontSet fonts = defaultFontSet();
  fonts.families.erase(PROPORTIONAL);  // a family without a list gets one
  ASSERT_TRUE(installCjkFont(fonts, platform, platform));
  // The second install must replace the first: one font of that name, and one entry in the family.
  ASSERT_TRUE(installCjkFont(fonts, platform, platform));
  EXPECT_EQ(std::count_if(fonts.fonts.begin(), fonts.fonts.end(),
                          [](const NamedFont& f) { return f.name == CJK_FONT_NAME; }),
            1);
  EXPECT_EQ(fonts.font(CJK_FONT_NAME)->faceIndex, 2);
  EXPECT_EQ(fonts.families.at(PROPORTIONAL), (std::vector<std::string>{CJK_FONT_NAME}));
}

// Latin from the system's UI font, then the compiled-in font, then Chinese: one merged face per line.
TEST(InstallUiFont, PutsTheFirstReadableCandidateFirstAndTheChineseFontStaysLast) {
  TempDir dir;
  FakePlatform platform;
  writeFile(dir / "segoeui.ttf", "segoe");
  writeFile(dir / "msyh.ttc", "yahei");
  FontSet fonts = defaultFontSet();
  // The Chinese font goes in first here, the reverse of the order in load(), and the family's
  // order must not depend on it.
  ASSERT_TRUE(installCjkFont(fonts, platform, std::vector<platform::FontFile>{{dir / "msyh.ttc", 1}}));
  // The only candidate does not exist, so the call fails and the family keeps its two names.
  EXPECT_FALSE(installUiFont(fonts, platform, {{dir / "SegUIVar.ttf", 0}}));
  EXPECT_EQ(fonts.families.at(PROPORTIONAL), (std::vector<std::string>{"ui", CJK_FONT_NAME}));
  // Installing twice must still leave a single system_ui at the front.
  for (int twice = 0; twice < 2; ++twice)
    ASSERT_TRUE(installUiFont(fonts, platform, {{dir / "SegUIVar.ttf", 0}, {dir / "segoeui.ttf", 0}}));
  EXPECT_EQ(fonts.families.at(PROPORTIONAL), (std::vector<std::string>{UI_FONT_NAME, "ui", CJK_FONT_NAME}));
  EXPECT_EQ(std::string(fonts.font(UI_FONT_NAME)->bytes), "segoe");
  // The Chinese font's own face index survives the installs of the UI font.
  EXPECT_EQ(fonts.font(CJK_FONT_NAME)->faceIndex, 1);
}

TEST(DefaultFontSet, EmbedsARealTrueTypeFont) {
  const FontSet fonts = defaultFontSet();
  const auto family = fonts.family(PROPORTIONAL);
  ASSERT_EQ(family.size(), 1u);
  const std::string_view bytes = family[0]->bytes;
  // Stops the test before the four bytes below are read from a font that is too short. Those bytes
  // are the ones a TrueType file starts with.
  ASSERT_GT(bytes.size(), 100000u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4),
            (std::vector<unsigned char>{0, 1, 0, 0}));
}

// Read ahead on a thread or, where the platform gives none, when taken: the same fonts either way.
TEST(CjkFontLoad, GivesTheDefaultFontsWithTheChineseFontOnAThreadOrWithout) {
  for (const bool refuse : {false, true}) {
    TempDir dir;
    FakePlatform platform;
    platform.threads.refuseThreads = refuse;
    platform.desktop.fonts = {{dir / "missing.ttc", 0}, {dir / "simsun.ttc", 0}};
    // Written before the loader is made, as reading may begin in its constructor.
    writeFile(dir / "simsun.ttc", "simsun bytes");
    CjkFontLoad load(platform, platform, platform);
    auto [fonts, installed] = load.take();
    EXPECT_TRUE(installed);
    const NamedFont* cjk = fonts.font(CJK_FONT_NAME);
    ASSERT_TRUE(cjk);
    EXPECT_EQ(std::string(cjk->bytes), "simsun bytes");
    // The test sets only Chinese candidates, so no system_ui is expected in front of the
    // compiled-in font.
    EXPECT_EQ(fonts.families.at(PROPORTIONAL), (std::vector<std::string>{"ui", CJK_FONT_NAME}));
  }
  // A desktop without candidates still gives a set, with the flag false.
  FakePlatform none;
  EXPECT_FALSE(CjkFontLoad(none, none, none).take().second);
}

}  // namespace
}  // namespace vexto::app
