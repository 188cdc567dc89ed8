/*
 * Runs the version probe, the unfinished-change check and the status label against known inputs.
 * The probe tests lay out a small Plugins folder in a temporary directory and call
 * readInstalledVersion on it through the real file system, so spelling lookup, file reading, the
 * UTF-8 check and both parsers run as one path. A manifest that yields no version has to hand over
 * to the entry file, which the table proves by giving the two files different versions. The label
 * test needs no disk.
 */
#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "detect/detect.h"
#include "detect/version_text.h"
#include "test_support.h"

namespace vexto::detect {
namespace {

namespace fs = std::filesystem;

// The real platform rather than a fake, because directories, FIFOs and letter case must behave as
// the operating system has them.
platform::Platform& real() {
  return platform::systemPlatform();
}

// An absent manifest or entry means the file is not written at all, while an empty string writes a
// file of zero bytes. An absent expected value means that neither file gave a version.
struct Case {
  const char* name;
  std::optional<std::string> manifest;  // Vexto/release_manifest.json
  std::optional<std::string> entry;     // Vexto.rb
  std::optional<std::string> expected;
};

// No manifest in the table holds 2.0.1, so that result can only have come from the entry file.
const std::string ENTRY_201 = "module Vexto\n  Sketchup.register(:PLUGIN_VERSION, '2.0.1')\nend\n";

// A journal waiting for the next run means the folder holds neither version: said so instead of one. A
// committed journal or anything but a file at the name is only a leftover.
TEST(InstalledVersion, AnUnfinishedChangeIsShownAsSuch) {
  testing::TempDir dir;
  EXPECT_FALSE(isChangeUnfinished(real(), dir.path()));
  testing::writeFile(dir / ".vxc", "vexto-journal 2\nend\n");
  // A directory at the journal's name is not PathKind::File, so the answer stays false.
  fs::create_directory(dir / ".vxj");
  EXPECT_FALSE(isChangeUnfinished(real(), dir.path()));
  // The directory has to go first, since a file cannot be created at a name that a directory
  // holds.
  fs::remove(dir / ".vxj");
  // The same text as in .vxc above: the name and the kind of the path decide, and the content is
  // not read.
  testing::writeFile(dir / ".vxj", "vexto-journal 2\nend\n");
  EXPECT_TRUE(isChangeUnfinished(real(), dir.path()));
}

TEST(InstalledVersion, ReadsTheManifestThenTheEntryFile) {
  // Where a manifest stands beside ENTRY_201 and 2.0.1 is expected, the manifest must be refused
  // as a whole. For the repeated member with [1], the handler first stores 1.0, then the array's
  // start at depth 1 resets it, so nothing is left and the entry file answers. In the object
  // value, "v" arrives at depth 2 and is ignored. The 200000 brackets only move a depth counter,
  // and their top is no object.
  const Case cases[] = {
      {"manifest string, trimmed", R"({"plugin_version": "  1.4.2 "})", ENTRY_201, "1.4.2"},
      {"manifest wins over the entry file", R"({"name":"Vexto","plugin_version":"3.0.0"})", ENTRY_201,
       "3.0.0"},
      {"white space around the document", " \t\r\n{\"plugin_version\":\"1\"}\n\r\t ", std::nullopt, "1"},
      {"unicode blanks are trimmed", "{\"plugin_version\":\"\\u3000 1.5\\u00a0\"}", std::nullopt, "1.5"},
      {"escapes decode", R"({"plugin_version":"1.\u0034"})", std::nullopt, "1.4"},
      {"a number falls through", R"({"plugin_version": 142})", ENTRY_201, "2.0.1"},
      {"an empty string falls through", R"({"plugin_version": ""})", ENTRY_201, "2.0.1"},
      {"only blanks fall through", R"({"plugin_version": "   "})", ENTRY_201, "2.0.1"},
      {"an array falls through", R"([{"plugin_version": "1.0"}])", ENTRY_201, "2.0.1"},
      {"text after the closing brace", R"({"plugin_version": "1.0"} x)", ENTRY_201, "2.0.1"},
      {"two documents", R"({"plugin_version": "1.0"}{})", ENTRY_201, "2.0.1"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"plugin_version\": \"1.0\"}", ENTRY_201, "2.0.1"},
      {"not UTF-8", "{\"plugin_version\": \"1.0\", \"n\": \"\xC0\xAF\"}", ENTRY_201, "2.0.1"},
      {"a nested member does not count", R"({"meta": {"plugin_version": "1.0"}})", ENTRY_201, "2.0.1"},
      {"a repeated member: the last counts", R"({"plugin_version": "1.0", "plugin_version": "1.1"})",
       std::nullopt, "1.1"},
      {"a repeated member that is no string", R"({"plugin_version": "1.0", "plugin_version": [1]})",
       ENTRY_201, "2.0.1"},
      {"an object value", R"({"plugin_version": {"v": "1"}})", ENTRY_201, "2.0.1"},
      {"comments are not JSON", "{\"plugin_version\": \"1.0\" /* c */}", ENTRY_201, "2.0.1"},
      {"syntax error", R"({"plugin_version": "1.0",})", ENTRY_201, "2.0.1"},
      {"truncated", R"({"plugin_version": "1.0")", ENTRY_201, "2.0.1"},
      {"empty manifest", "", ENTRY_201, "2.0.1"},
      {"deep nesting is no crash", std::string(200000, '[') + std::string(200000, ']'), ENTRY_201, "2.0.1"},
      {"deep nesting beside the member",
       "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"plugin_version\":\"9\"}",
       std::nullopt, "9"},
      {"no manifest", std::nullopt, ENTRY_201, "2.0.1"},
      {"blanks inside the quotes stay", std::nullopt, "x = [:PLUGIN_VERSION, ' 2.0 beta ']", " 2.0 beta "},
      {"the marker right before the quote: empty", std::nullopt, ":PLUGIN_VERSION, ''", ""},
      {"only the first marker counts", std::nullopt, ":PLUGIN_VERSION, '1'\n:PLUGIN_VERSION, '2'", "1"},
      {"no closing quote", std::nullopt, "x :PLUGIN_VERSION, '2.0.1", std::nullopt},
      {"the marker is case-sensitive", std::nullopt, ":plugin_version, '2.0.1'", std::nullopt},
      {"double quotes are not the marker", std::nullopt, ":PLUGIN_VERSION, \"2.0.1\"", std::nullopt},
      {"entry file in a legacy code page", std::nullopt, "# \xB0\xE6\xB1\xBE\n:PLUGIN_VERSION, '2.0.1'",
       std::nullopt},
      {"Chinese text is fine", std::nullopt, "# 版本\n:PLUGIN_VERSION, '2.0 正式版'", "2.0 正式版"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
      {"unreadable manifest and no marker", "\xFF", "puts 1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so no file from an earlier row can supply the version.
    testing::TempDir dir;
    if (c.manifest) testing::writeFile(dir / "Vexto/release_manifest.json", *c.manifest);
    if (c.entry) testing::writeFile(dir / "Vexto.rb", *c.entry);
    EXPECT_EQ(readInstalledVersion(real(), dir.path()), c.expected);
  }
}

// Something exists at both names but neither is a regular file, so both reads give nothing and no
// error escapes.
TEST(InstalledVersion, FoldersInPlaceOfFilesGiveNothing) {
  testing::TempDir dir;
  fs::create_directories(dir / "Vexto/release_manifest.json");
  fs::create_directories(dir / "Vexto.rb");
  EXPECT_EQ(readInstalledVersion(real(), dir.path()), std::nullopt);
  // A Plugins folder need not exist yet. No spelling is found there, the plain names are used
  // instead, and both reads fail quietly.
  EXPECT_EQ(readInstalledVersion(real(), dir / "does not exist"), std::nullopt);
}

TEST(InstalledVersion, ChinesePluginsFolder) {
  testing::TempDir dir;
  testing::writeFile(dir / "用户/Plugins/Vexto/release_manifest.json", R"({"plugin_version":"1.0"})");
  EXPECT_EQ(readInstalledVersion(real(), dir / "用户/Plugins"), "1.0");
}

// SketchUp under Wine loads the plugin in any spelling; on Linux the spellings differ and are read all the
// same.
TEST(InstalledVersion, AnySpellingOfThePluginsNames) {
  testing::TempDir dir;
  testing::writeFile(dir / "A/vexto/release_manifest.json", R"({"plugin_version":"1.0"})");
  EXPECT_EQ(readInstalledVersion(real(), dir / "A"), "1.0");
  // Folder B has no manifest, so the answer must come through the entry file's own spelling
  // lookup.
  testing::writeFile(dir / "B/VEXTO.RB", ENTRY_201);
  EXPECT_EQ(readInstalledVersion(real(), dir / "B"), "2.0.1");
}

#ifndef _WIN32
TEST(InstalledVersion, AFifoDoesNotBlockAndAnUnreadableFileIsSkipped) {
  testing::TempDir dir;
  fs::create_directories(dir / "Vexto");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
  // regression would show as a hang instead of a failed expectation. Mode 0600 lets the owner open
  // it, so permissions are not what turns it away.
  ASSERT_EQ(::mkfifo((dir / "Vexto/release_manifest.json").c_str(), 0600), 0);
  testing::writeFile(dir / "Vexto.rb", ":PLUGIN_VERSION, '7'");
  EXPECT_EQ(readInstalledVersion(real(), dir.path()), "7");
}
#endif

// The order of precedence is unfinished change, then installed version, then whether the program
// was found.
TEST(StatusLabel, Texts) {
  EXPECT_EQ(statusLabel("1.4.2", false), "已安装 Vexto 1.4.2");
  // An empty version still counts as installed, as entryFileVersion can return one; the label then
  // ends in a blank.
  EXPECT_EQ(statusLabel("", true), "已安装 Vexto ");
  EXPECT_EQ(statusLabel(std::nullopt, true), "未安装 Vexto");
  EXPECT_EQ(statusLabel(std::nullopt, false), "未安装 Vexto（未找到 SketchUp 主程序，仅发现用户目录）");
  EXPECT_EQ(statusLabel("1.4.2", true, true), "Vexto 的更换未完成（再次安装或卸载即可完成）");
}

}  // namespace
}  // namespace vexto::detect
