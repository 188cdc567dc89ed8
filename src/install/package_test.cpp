/*
 * Builds small packages in memory and checks that the installer's package code accepts or refuses
 * them with the exact message a user would see. A package's bytes go to a temporary file,
 * `openPackage` reads its directory, `scanPackage` judges names and layout, and
 * `verifyPackageData` then reads the contents; a failure at one stage hides whatever a later stage
 * would have found. The resulting `PackageScan`, with its longest entry path and its total size,
 * is what `checkFreeSpace` and `checkInstallPathLength` work from, so their tests fill one in by
 * hand. The tests are mostly tables of cases run through a loop, where the order of entries in a
 * package is often the point of the case. Expected texts are compared in full, so rewording a
 * message in the installer means changing it here too.
 */
#include "install/package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/platform.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace vexto::install {
namespace {

using testing::TempDir;
using testing::zipDir;
using testing::ZipEntrySpec;
using testing::zipFile;

// Expected both when the plugin's names are absent and when they are present as the wrong kind,
// such as a file named Vexto. The kind tests also compare against it to choose the expected
// `ErrorKind`.
const std::string LAYOUT_MISSING = "安装包内容不是 Vexto 插件（缺少 Vexto.rb / Vexto 目录）";

// Sets only the flag and leaves the bytes alone, so a test can claim UTF-8 for a name that is not
// valid UTF-8.
ZipEntrySpec flaggedUtf8(std::string name) {
  ZipEntrySpec entry = zipFile(std::move(name));
  entry.utf8Flag = true;
  return entry;
}

// Returns the first failure of the three stages. `dir` is declared before `archive` because locals
// are destroyed in reverse order: the archive lets go of its file before the folder object ends.
Result<PackageScan> scanBytes(const std::string& bytes) {
  TempDir dir;
  const auto file = dir / "package.rbz";
  testing::writeFile(file, bytes);
  auto archive = openPackage(platform::systemPlatform(), file);
  if (!archive) return std::move(archive).takeError();
  // As `check` judges a package: its names and layout, then its data.
  auto scan = scanPackage(*archive);
  // The data is read only when names and layout have passed, so a package with both a bad name and
  // a bad checksum reports the name.
  if (scan)
    if (auto data = verifyPackageData(*archive); !data) return std::move(data).takeError();
  return scan;
}

// Names are judged entry by entry, and encryption is found in the same pass, so whichever comes
// first in the archive is reported. The layout is judged after all names: `../evil.rb` alone gives
// the illegal path, not the missing layout.
TEST(ScanPackage, AcceptsOrRefusesWithTheFirstFailureInArchiveOrder) {
  struct Case {
    const char* what;
    std::vector<ZipEntrySpec> entries;
    std::optional<std::uint64_t> longest;  // absent: expect the error
    std::string error;
  };
  // Method 8 is deflate in the Zip format. This entry decompresses properly and fails only at its
  // checksum, while `corrupt` below fails in the decompression itself, so the two give different
  // messages.
  ZipEntrySpec badCrc = zipFile("Vexto.rb", "data", 8);
  badCrc.badCrc = true;
  ZipEntrySpec corrupt = zipFile("Vexto/lib/a.rb", std::string(5000, 'x'), 8);
  corrupt.corruptData = true;
  // The numbers are lengths of the whole entry path: `Vexto\lib\a.rb` is 5+1+3+1+4 = 14, and
  // `Vexto/../x` counts 10 as written, not shortened to `x`. In the last case the Chinese name has
  // 6+4+3 = 13 characters but 21 bytes, so 13 shows that bytes are not what is counted.
  const std::vector<Case> cases = {
      {"only the directory entry", {zipDir("Vexto/")}, 6, ""},
      {"only the entry file", {zipFile("Vexto.rb")}, 8, ""},
      {"names that only begin like the plugin's",
       {zipFile("Vexto.rbx"), zipFile("Other/Vexto.rb")},
       std::nullopt,
       LAYOUT_MISSING},
      {"backslash directory", {zipFile("Vexto\\lib\\a.rb")}, 14, ""},
      {"lower-case entry file", {zipFile("vexto.rb")}, std::nullopt, LAYOUT_MISSING},
      {"dot-slash entry file", {zipFile("./Vexto.rb")}, std::nullopt, LAYOUT_MISSING},
      {"file named Vexto", {zipFile("Vexto")}, std::nullopt, LAYOUT_MISSING},
      {"no entries", {}, std::nullopt, LAYOUT_MISSING},
      {"illegal path beats a good layout",
       {zipFile("Vexto.rb"), zipFile("../evil.rb")},
       std::nullopt,
       "安装包内含非法路径：../evil.rb"},
      {"illegal path is reported before the missing layout",
       {zipFile("../evil.rb")},
       std::nullopt,
       "安装包内含非法路径：../evil.rb"},
      {"climbing out of Vexto",
       {zipFile("Vexto.rb"), zipFile("Vexto/../../x")},
       std::nullopt,
       "安装包内含非法路径：Vexto/../../x"},
      {"back into the Plugins folder passes, layout too", {zipFile("Vexto/../x")}, 10, ""},
      {"directory entries count with their separator", {zipFile("Vexto.rb"), zipDir("Vexto/a/")}, 8, ""},
      {"an encrypted entry earlier than an illegal name wins",
       {testing::zipEncryptedFile("Vexto.rb"), zipFile("../evil.rb")},
       std::nullopt,
       "安装包已加密，无法安装"},
      {"an illegal name earlier than a damaged entry wins",
       {zipFile("../evil.rb"), testing::zipEncryptedFile("Vexto.rb")},
       std::nullopt,
       "安装包内含非法路径：../evil.rb"},
      {"bad CRC is found before anything is written",
       {badCrc},
       std::nullopt,
       "安装包内 Vexto.rb 的数据已损坏（校验和不符）"},
      {"damaged compressed data is found before anything is written",
       {corrupt},
       std::nullopt,
       "安装包损坏：invalid Zip archive: Corrupt compressed data"},
      {"code page 437 name without the UTF-8 flag",
       {zipFile("../caf\x82 \xE4\xB8")},
       std::nullopt,
       "安装包内含非法路径：../café Σ╕"},
      {"UTF-8 flagged name", {flaggedUtf8("Vexto/中文.rb")}, 11, ""},
      {"UTF-8 flagged name that is not UTF-8",
       {zipFile("Vexto.rb"), flaggedUtf8("../a\xFF\xFE")},
       std::nullopt,
       "安装包内含非法路径：../a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF-8 flagged name that is not UTF-8, even where the path is fine",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/a\xFF.rb")},
       std::nullopt,
       "安装包内含非法路径：Vexto/a\uFFFD.rb"},
      {"the longest path counts characters, not bytes",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/张伟张伟.rb"), zipFile("Vexto/abc.rb")},
       13,
       ""},
  };
  for (const Case& c : cases) {
    const auto scan = scanBytes(testing::buildZip(c.entries));
    // An engaged `longest` means the package must pass. The ASSERT lines matter, since reading the
    // value of a failed result, or the error of a good one, makes no sense; they also end the
    // whole test at the first case that goes the wrong way.
    if (c.longest) {
      ASSERT_TRUE(scan.ok()) << c.what << ": " << scan.error();
      EXPECT_EQ(scan->longestEntryPathChars, *c.longest) << c.what;
    } else {
      ASSERT_FALSE(scan.ok()) << c.what;
      EXPECT_EQ(scan.error(), c.error) << c.what;
    }
  }
}

// Leaves the data unread and passes the name unit explicitly, so the rules of both kinds of file
// system can be tested on either platform.
Result<PackageScan> scanBytesAs(const std::string& bytes, NameUnit unit) {
  TempDir dir;
  const auto file = dir / "package.rbz";
  testing::writeFile(file, bytes);
  auto archive = openPackage(platform::systemPlatform(), file);
  if (!archive) return std::move(archive).takeError();
  return scanPackage(*archive, unit);
}

// Repeats whole pieces, so a multi-byte character is never split; a count of zero or less gives an
// empty string.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Names that would fail half-way through writing, or be written under another name than they carry, are
// refused before anything is written; the name in the message is the later entry of a clashing pair.
TEST(ScanPackage, RefusesWhatCouldNotBeWrittenAsNamed) {
  // A value outside the enumerators used here, kept as a marker. It is only compared in the loop
  // below and must not reach `scanPackage`.
  constexpr auto BOTH = static_cast<NameUnit>(-1);
  struct Case {
    const char* what;
    std::vector<ZipEntrySpec> entries;
    std::optional<std::string> refused;  // the name in the message; absent: the package passes
    NameUnit unit = BOTH;  // BOTH: the same verdict whichever way the file system measures names
  };
  // One path component may have 255 units. This name fits when measured in UTF-16 (90) and not
  // when measured in bytes (270), so its two cases expect opposite verdicts.
  const std::string chinese90 = repeated("中", 90);          // 90 UTF-16 units, 270 bytes
  // One unit over the limit in UTF-16 and 512 bytes in UTF-8, so it is refused under both
  // measures.
  const std::string emoji128 = repeated("\U0001F600", 128);  // 256 UTF-16 units
  // Every package here holds Vexto.rb or something below Vexto/, so a refusal cannot come from a
  // missing layout. A literal such as `"a\x01" "b.rb"` has to stay split: a hex escape takes every
  // hex digit that follows, and joined up it would read as the single byte 0x1B. Names in the
  // messages are the decoded ones, so bytes that could not be decoded appear as U+FFFD.
  const std::vector<Case> cases = {
      {"device name", {zipFile("Vexto.rb"), zipFile("Vexto/CON")}, "Vexto/CON"},
      {"device name with an extension", {zipFile("Vexto.rb"), zipFile("Vexto/nul.rb")}, "Vexto/nul.rb"},
      {"device name as a folder", {zipFile("Vexto.rb"), zipFile("Vexto/Lpt1/x.rb")}, "Vexto/Lpt1/x.rb"},
      {"device name with a superscript digit",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/COM\u00B9.rb")},
       "Vexto/COM\u00B9.rb"},
      {"alternate data stream", {zipFile("Vexto.rb"), zipFile("Vexto/a.rb:s")}, "Vexto/a.rb:s"},
      {"drive-like component", {zipFile("Vexto.rb"), zipFile("Vexto/C:x")}, "Vexto/C:x"},
      {"trailing dot", {zipFile("Vexto.rb"), zipFile("Vexto/b.rb.")}, "Vexto/b.rb."},
      {"trailing space", {zipFile("Vexto.rb"), zipFile("Vexto/c.rb ")}, "Vexto/c.rb "},
      {"dots only", {zipFile("Vexto.rb"), zipFile("Vexto/...")}, "Vexto/..."},
      // (Code page 437 shows control bytes as symbols; a flagged name that libzip refuses is decoded here.)
      {"control character", {zipFile("Vexto.rb"), flaggedUtf8("Vexto/a\x01\xFF.rb")}, "Vexto/a\x01\uFFFD.rb"},
      {"wildcard", {zipFile("Vexto.rb"), zipFile("Vexto/a?.rb")}, "Vexto/a?.rb"},
      {"90 Chinese characters fit Windows",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/" + chinese90)},
       std::nullopt,
       NameUnit::Utf16},
      {"90 Chinese characters are 270 bytes",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/" + chinese90)},
       "Vexto/" + chinese90,
       NameUnit::Bytes},
      {"128 emoji are 256 UTF-16 units",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/" + emoji128)},
       "Vexto/" + emoji128},
      {"255 bytes fit", {zipFile("Vexto.rb"), zipFile("Vexto/" + std::string(255, 'a'))}, std::nullopt},
      {"256 bytes do not",
       {zipFile("Vexto.rb"), zipFile("Vexto/" + std::string(256, 'a'))},
       "Vexto/" + std::string(256, 'a')},
      {"a file, then a file inside it", {zipFile("Vexto/x"), zipFile("Vexto/x/y.rb")}, "Vexto/x/y.rb"},
      {"a file inside, then the file", {zipFile("Vexto/x/y.rb"), zipFile("Vexto/x")}, "Vexto/x"},
      {"a file, then a folder entry", {zipFile("Vexto/x"), zipDir("Vexto/x/")}, "Vexto/x/"},
      {"a folder entry, then a file", {zipDir("Vexto/d/"), zipFile("Vexto/d")}, "Vexto/d"},
      {"a clash in another case", {zipFile("Vexto/Lib"), zipFile("Vexto/lib/a.rb")}, "Vexto/lib/a.rb"},
      {"a file entry that is the folder itself", {zipFile("Vexto.rb"), zipFile("Vexto/..")}, "Vexto/.."},
      {"a file entry without a name", {zipFile("Vexto.rb"), zipFile("")}, "（空名称）"},
      {"a file named twice", {zipFile("Vexto.rb", "a"), zipFile("Vexto.rb", "b")}, std::nullopt},
      {"the installation's own work names", {zipFile("Vexto.rb"), zipFile(".vxs/a.rb")}, ".vxs/a.rb"},
      {"work names in any case", {zipFile("Vexto.rb"), zipFile(".VXJ")}, ".VXJ"},
      {"work names below the top are fine", {zipFile("Vexto.rb"), zipFile("Vexto/.vxb")}, std::nullopt},
      // Names that Windows or Wine may take for another: short-name aliases, and names equal under case
      // folding, of which the later entry is named.
      {"a short-name alias", {zipFile("Vexto.rb"), zipFile("Vexto/VXS~1")}, "Vexto/VXS~1"},
      {"Wine's short-name alias", {zipFile("Vexto.rb"), zipFile("Vexto/_VXS~XXY")}, "Vexto/_VXS~XXY"},
      {"a short alias beside its long name",
       {zipFile("Vexto.rb"), zipFile("Vexto/longfilename.rb"), zipFile("Vexto/LONG~ELS.RB")},
       "Vexto/LONG~ELS.RB"},
      {"a work name's alias at the top", {zipFile("Vexto.rb"), zipFile("VXS~1/a.rb")}, "VXS~1/a.rb"},
      {"a tilde in a long name is fine", {zipFile("Vexto.rb"), zipFile("Vexto/backup~old.rb")}, std::nullopt},
      {"umlauts in two cases",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/\u00C4.rb"), flaggedUtf8("Vexto/\u00E4.rb")},
       "Vexto/\u00E4.rb"},
      {"sigma three ways",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/\u03C3"), flaggedUtf8("Vexto/\u03C2")},
       "Vexto/\u03C2"},
      {"the Kelvin sign",
       {zipFile("Vexto.rb"), zipFile("Vexto/K.rb"), flaggedUtf8("Vexto/\u212A.rb")},
       "Vexto/\u212A.rb"},
      {"a title-case digraph",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/\u01C5"), flaggedUtf8("Vexto/\u01C6")},
       "Vexto/\u01C6"},
      {"one folder spelt two ways",
       {zipFile("Vexto.rb"), zipFile("Vexto/lib/a.rb"), zipFile("Vexto/Lib/b.rb")},
       "Vexto/Lib/b.rb"},
      {"ASCII case", {zipFile("Vexto.rb"), zipFile("Vexto/a.rb"), zipFile("Vexto/A.RB")}, "Vexto/A.RB"},
      {"the plugin folder spelt otherwise", {zipFile("Vexto/a.rb"), zipFile("vexto/b.rb")}, "vexto/b.rb"},
      {"a work name folded beyond ASCII",
       {zipFile("Vexto.rb"), flaggedUtf8(".v\u0445s")},  // Cyrillic ha is no x: not a work name
       std::nullopt},
      {"DEL", {zipFile("Vexto.rb"), flaggedUtf8("Vexto/a\x7F.rb")}, "Vexto/a\x7F.rb"},
      // Code page 437 shows control bytes as symbols, but any other reader takes them for control characters.
      {"a control byte in a code page 437 name",
       {zipFile("Vexto.rb"), zipFile("Vexto/a\x01"
                                     "b.rb")},
       "Vexto/a\u263Ab.rb"},
      {"DEL in a code page 437 name", {zipFile("Vexto.rb"), zipFile("Vexto/a\x7F.rb")}, "Vexto/a\x7F.rb"},
      {"a control character below the top",
       {zipFile("Vexto.rb"), flaggedUtf8("Vexto/a\x1F/b.rb")},
       "Vexto/a\x1F/b.rb"},
      {"an earlier bad name wins over a later damaged entry",
       {zipFile("Vexto.rb"), zipFile("Vexto/AUX"), testing::zipEncryptedFile("Vexto/a.rb")},
       "Vexto/AUX"},
  };
  // The archive is built afresh for each unit, and the unit passed on is the one from the inner
  // list, not the one stored in the case.
  for (const Case& c : cases) {
    for (const NameUnit unit : {NameUnit::Bytes, NameUnit::Utf16}) {
      // A case tied to one unit runs once; the others run twice and must give the same verdict
      // both times.
      if (c.unit != BOTH && c.unit != unit) continue;
      const auto scan = scanBytesAs(testing::buildZip(c.entries), unit);
      if (!c.refused) {
        EXPECT_TRUE(scan.ok()) << c.what << ": " << scan.error();
      } else {
        ASSERT_FALSE(scan.ok()) << c.what;
        // Compares the whole message, which proves both the reason and which entry was blamed. For
        // a clashing pair that is the entry which came second.
        EXPECT_EQ(scan.error(), "安装包内含非法路径：" + *c.refused) << c.what;
      }
    }
  }
}

// The lengths are given explicitly because a string built from a plain literal would stop at the
// first NUL and lose what the test is about: `Vexto.rb\0evil` is 8+1+4 = 13 bytes. The NUL is
// tried in the middle, at the end and at the start, since a reader that cuts names at a NUL would
// see a harmless `Vexto.rb`, `Vexto/a` or an empty name.
TEST(ScanPackage, NulAnywhereInTheStoredNameIsRefused) {
  for (const std::string& name :
       {std::string("Vexto.rb\0evil", 13), std::string("Vexto/a\0", 8), std::string("\0Vexto.rb", 9)}) {
    // These names are pure ASCII, so they decode alike with and without the flag, and one expected
    // text serves for both.
    for (const bool utf8 : {false, true}) {
      ZipEntrySpec entry = zipFile(name);
      entry.utf8Flag = utf8;
      // The first entry satisfies the layout, which leaves the NUL as the only ground for refusal.
      const auto scan = scanBytes(testing::buildZip({zipFile("Vexto/ok.rb"), entry}));
      ASSERT_FALSE(scan.ok()) << name.size();
      // The name as the reader decodes it, which shows the NUL as a space.
      std::string shown = name;
      std::replace(shown.begin(), shown.end(), '\0', ' ');
      EXPECT_EQ(scan.error(), "安装包内含非法路径：" + shown);
    }
  }
}

// Measures in the units Windows uses for paths. The z entry is deflated and shrinks to a fraction
// of its size, so a sum of compressed sizes would not match.
TEST(ScanPackage, CountsPathsInUtf16UnitsAndAddsUpTheSizes) {
  const std::string emoji10 = repeated("\U0001F600", 10);
  const auto scan = scanBytes(testing::buildZip(
      {zipFile("Vexto.rb", std::string(1000, 'e')), zipDir("Vexto/"), flaggedUtf8("Vexto/" + emoji10),
       zipFile("Vexto/z.bin", std::string(70000, 'z'), 8), zipFile("Vexto.rb", std::string(24, 'e'))}));
  ASSERT_TRUE(scan.ok()) << scan.error();
  EXPECT_EQ(scan->longestEntryPathChars, 26u);  // 6 + 10 emoji of two units each
  // Declared uncompressed sizes; a name written twice counts twice.
  EXPECT_EQ(scan->totalBytes, 1000u + std::string("puts 'vexto'\n").size() + 70000u + 24u);
}

// Vexto.rb must be a file and Vexto a folder: a package that made either the other kind would install, and
// then stop every later installation and uninstall.
TEST(ScanPackage, ThePluginNamesHaveTheirKinds) {
  struct Case {
    const char* what;
    std::vector<ZipEntrySpec> entries;
    std::string error;  // empty: the package passes
  };
  // The path is resolved before its kind is judged, so `Vexto/../Vexto.rb/` counts as a folder
  // named Vexto.rb. The last case has a wrong kind first and an illegal name later; the illegal
  // name wins because the layout verdict waits until all names have been seen.
  const std::vector<Case> cases = {
      {"file and folder", {zipFile("Vexto.rb"), zipFile("Vexto/a.rb")}, ""},
      {"a file named Vexto", {zipFile("Vexto.rb"), zipFile("Vexto")}, LAYOUT_MISSING},
      {"a file named vexto", {zipFile("Vexto.rb"), zipFile("vexto")}, LAYOUT_MISSING},
      {"a folder entry Vexto.rb/", {zipDir("Vexto/"), zipDir("Vexto.rb/")}, LAYOUT_MISSING},
      {"a file inside Vexto.rb", {zipFile("Vexto/a.rb"), zipFile("Vexto.rb/x.rb")}, LAYOUT_MISSING},
      {"a folder VEXTO.RB", {zipFile("Vexto/a.rb"), zipFile("VEXTO.RB/x.rb")}, LAYOUT_MISSING},
      {"back into Vexto.rb as a folder",
       {zipFile("Vexto/a.rb"), zipDir("Vexto/../Vexto.rb/")},
       LAYOUT_MISSING},
      {"an illegal name later still wins",
       {zipFile("Vexto.rb"), zipFile("Vexto"), zipFile("../evil.rb")},
       "安装包内含非法路径：../evil.rb"},
  };
  for (const Case& c : cases) {
    const auto scan = scanBytes(testing::buildZip(c.entries));
    if (c.error.empty()) {
      EXPECT_TRUE(scan.ok()) << c.what << ": " << scan.error();
    } else {
      ASSERT_FALSE(scan.ok()) << c.what;
      EXPECT_EQ(scan.error(), c.error) << c.what;
      // The kinds must stay apart: a package that lacks the layout is `Damaged`, while one with a
      // forbidden path is `Unsafe`.
      EXPECT_EQ(scan.errorKind(), c.error == LAYOUT_MISSING ? ErrorKind::Damaged : ErrorKind::Unsafe)
          << c.what;
    }
  }
}

// `raw` is the name in the ordinary field and `unicode` the one in the extra field. With `badCrc`
// the field's checksum does not belong to `raw`, as happens when a tool renames an entry and
// leaves the old field behind.
ZipEntrySpec withUnicodePath(std::string raw, std::string unicode, bool badCrc = false) {
  ZipEntrySpec entry = zipFile(std::move(raw));
  entry.unicodePath = std::move(unicode);
  entry.unicodePathBadCrc = badCrc;
  return entry;
}

// Chinese Windows zip tools store the name in GBK, or as "??" where the code page has no character, and put
// the real name in an Info-ZIP Unicode path field. A field made for the stored name (its CRC-32 matches)
// gives the name the entry is judged and written by; any other is ignored.
TEST(ScanPackage, TheUnicodePathFieldNamesTheEntry) {
  const std::string gbk = "Vexto/\xD6\xD0\xCE\xC4.rb";  // 中文.rb in GBK
  struct Case {
    const char* what;
    ZipEntrySpec entry;
    std::string name;   // the name read
    std::string error;  // empty: the package passes
  };
  const std::vector<Case> cases = {
      {"GBK name", withUnicodePath(gbk, "Vexto/中文.rb"), "Vexto/中文.rb", ""},
      {"question marks", withUnicodePath("Vexto/??.rb", "Vexto/中文.rb"), "Vexto/中文.rb", ""},
      {"a field for another name is ignored", withUnicodePath("Vexto/??.rb", "Vexto/中文.rb", true),
       "Vexto/??.rb", "安装包内含非法路径：Vexto/??.rb"},
      {"the field's name is judged", withUnicodePath("Vexto/a.rb", "../evil.rb"), "../evil.rb",
       "安装包内含非法路径：../evil.rb"},
      {"a field that is not UTF-8 is ignored", withUnicodePath("Vexto/a.rb", "Vexto/\xFF.rb"), "Vexto/a.rb",
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto file = dir / "package.rbz";
    // Vexto.rb goes in first to satisfy the layout, so the entry under test has index 1.
    testing::writeZip(file, {zipFile("Vexto.rb"), c.entry});
    auto archive = openPackage(platform::systemPlatform(), file);
    ASSERT_TRUE(archive.ok()) << c.what << ": " << archive.error();
    // Checked before the scan, so a failure shows whether the name was read wrongly or read
    // correctly and judged wrongly.
    EXPECT_EQ(archive->entryName(1), c.name) << c.what;
    const auto scan = scanPackage(*archive);
    if (c.error.empty()) {
      EXPECT_TRUE(scan.ok()) << c.what << ": " << scan.error();
    } else {
      ASSERT_FALSE(scan.ok()) << c.what;
      EXPECT_EQ(scan.error(), c.error) << c.what;
      EXPECT_EQ(scan.errorKind(), ErrorKind::Unsafe) << c.what;
    }
  }
}

// Names without the UTF-8 flag, as zip tools write them: Debian's and macOS's zip store UTF-8 bytes, Chinese
// Windows tools GBK (code page 936), older tools code page 437. Both builds read each the same.
TEST(ScanPackage, UnflaggedNamesAreReadAsTheirToolsWroteThem) {
  // The order in which encodings are considered matters. The UTF-8 bytes of the first name also
  // form valid GBK pairs, so UTF-8 has to win over GBK. In the third name 0x82 can't begin a UTF-8
  // character, and as a GBK lead byte it would need a second byte of 0x40 or more, but a dot
  // (0x2E) follows; that leaves code page 437, where 0x82 is é.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Vexto/\xE8\xB5\x84\xE6\xBA\x90/\xE8\xAF\xB4\xE6\x98\x8E.txt", "Vexto/资源/说明.txt"},  // UTF-8
      {"Vexto/\xD7\xCA\xD4\xB4/\xCB\xB5\xC3\xF7.txt", "Vexto/资源/说明.txt"},                  // GBK
      {"Vexto/caf\x82.rb", "Vexto/café.rb"},  // neither: code page 437
      {"Vexto/plain.rb", "Vexto/plain.rb"},
  };
  for (const auto& [stored, read] : cases) {
    TempDir dir;
    const auto file = dir / "package.rbz";
    testing::writeZip(file, {zipFile("Vexto.rb"), zipFile(stored)});
    auto archive = openPackage(platform::systemPlatform(), file);
    ASSERT_TRUE(archive.ok()) << read << ": " << archive.error();
    // Index 1 again, behind the Vexto.rb entry that satisfies the layout.
    EXPECT_EQ(archive->entryName(1), read);
    EXPECT_TRUE(scanPackage(*archive).ok()) << read;
  }
}

// The Windows build decodes what the Linux build decodes: a bzip2 entry reads the same on both (this test
// runs under Wine for the Windows build).
TEST(ScanPackage, ReadsBzip2Entries) {
  // printf "puts 'bzip2'\n" | bzip2 -9
  const std::string bzip2(
      "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\xf9\x4a\x01\xd0\x00\x00\x04\x59\x80\x00\x10\x40"
      "\x80\x10\x00\x10\x20\x4e\x10\x20\x00\x31\x00\xd3\x4d\x04\x06\x8d\x1a\x49\x00\x85\xa7\x96"
      "\x2f\x17\x72\x45\x38\x50\x90\xf9\x4a\x01\xd0",
      55);
  // Method 12 is bzip2 in the Zip format. The ready-made stream is stored as it is, and its length
  // of 55 is passed explicitly above because it contains zero bytes.
  ZipEntrySpec entry = zipFile("Vexto.rb", "puts 'bzip2'\n", 12);
  entry.storedBytes = bzip2;
  TempDir dir;
  const auto file = dir / "package.rbz";
  testing::writeZip(file, {entry});
  auto archive = openPackage(platform::systemPlatform(), file);
  ASSERT_TRUE(archive.ok()) << archive.error();
  const auto scan = scanPackage(*archive);
  ASSERT_TRUE(scan.ok()) << scan.error();
  auto reader = archive->openEntry(0);
  ASSERT_TRUE(reader.ok()) << reader.error();
  // Far larger than the 13 bytes expected, so there is still room in the buffer when the read that
  // reports the end is made.
  std::string data(64, '\0');
  std::size_t total = 0;
  // A read may hand over less than was asked for, so the pieces are collected one behind the other
  // until a read returns 0, which marks the end of the entry.
  for (;;) {
    auto got = reader->read(data.data() + total, data.size() - total);
    ASSERT_TRUE(got.ok()) << got.error();
    if (*got == 0) break;
    total += *got;
  }
  EXPECT_EQ(data.substr(0, total), "puts 'bzip2'\n");
}

// A size of 0xFFFFFFFF without its Zip64 field: libzip says "No such file", which is damage in the package,
// not a file that is missing.
TEST(OpenPackage, AnAllOnesSizeWithoutZip64IsDamage) {
  ZipEntrySpec entry = zipFile("Vexto.rb");
  // All ones in this 32-bit field means that the real size is in a Zip64 field, and this entry has
  // none.
  entry.declaredSize = 0xFFFFFFFFu;
  TempDir dir;
  const auto file = dir / "package.rbz";
  testing::writeZip(file, {entry});
  const auto archive = openPackage(platform::systemPlatform(), file);
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.error(), "安装包不是有效的 RBZ：invalid Zip archive: Inconsistent archive");
  EXPECT_EQ(archive.errorKind(), ErrorKind::Damaged);
}

// The first part uses a fake with a settable amount of free space to reach the exact boundary; the
// second asks the real volume.
TEST(CheckFreeSpace, RefusesWhatDoesNotFitTheVolume) {
  testing::FaultyFileSystem fake;
  const auto dir = platform::pathFromText("/Users/张伟/Plugins");
  // 5767168 bytes are 5.5 × 1048576, hence the 5.5 MB in the message. The path length of 10 plays
  // no part here.
  const PackageScan scan{10, 5767168, {}};
  // Exactly as much as needed is enough; only less is refused.
  fake.freeBytes = 5767168;
  EXPECT_TRUE(checkFreeSpace(fake, dir, scan).ok());
  // One byte under 1 MB, so the message stays in KB, and 1023.999 is rounded to 1024.
  fake.freeBytes = 1048575;
  const auto status = checkFreeSpace(fake, dir, scan);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(),
            "磁盘空间不足：安装需要 5.5 MB，" + platform::pathToText(dir) + " 所在磁盘只剩 1024 KB");
  // The real volume of a folder that is not there yet: measured at its nearest existing parent.
  TempDir temp;
  EXPECT_TRUE(
      checkFreeSpace(platform::systemPlatform(), temp / "not/yet/Plugins", PackageScan{1, 1, {}}).ok());
  // The largest possible size can't fit any volume. It would slip through if the check added
  // something to it and the sum wrapped round to a small number.
  EXPECT_FALSE(
      checkFreeSpace(platform::systemPlatform(), temp / "not/yet", PackageScan{1, UINT64_MAX, {}}).ok());
}

TEST(OpenPackage, RefusesWhatIsNotAReadableZipArchive) {
  // The end-of-central-directory record stands at the very end of a Zip file, so half of a good
  // archive no longer has it and fails with the same text as a file that never was a Zip.
  const std::string good = testing::buildZip({zipFile("Vexto.rb")});
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"plain text", "puts 'hello'\n", "安装包不是有效的 RBZ：invalid Zip archive: Could not find EOCD"},
      {"empty file", "", "安装包不是有效的 RBZ：invalid Zip archive: Could not find EOCD"},
      {"cut before its central directory", good.substr(0, good.size() / 2),
       "安装包不是有效的 RBZ：invalid Zip archive: Could not find EOCD"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto file = dir / "package.rbz";
    // The same file is overwritten for each case. `archive` lives only for one pass of the loop,
    // so the file is no longer held when the next case writes it.
    testing::writeFile(file, c.bytes);
    const auto archive = openPackage(platform::systemPlatform(), file);
    ASSERT_FALSE(archive.ok()) << c.what;
    EXPECT_EQ(archive.error(), c.error) << c.what;
  }
}

TEST(OpenPackage, OpenFailureCarriesTheSystemText) {
  TempDir dir;
  const auto missing = openPackage(platform::systemPlatform(), dir / "none.rbz");
  ASSERT_FALSE(missing.ok());
  // Error 2 means a missing file on Linux and on Windows alike, so one number gives the expected
  // system text on both.
  EXPECT_EQ(missing.error(), "无法打开安装包：" + platform::osErrorText(2));

  // Opening a folder as a file fails with different codes on different systems, so only the start
  // of the message and the presence of an error number are checked.
  const auto folder = openPackage(platform::systemPlatform(), dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().rfind("无法打开安装包：", 0), 0u) << folder.error();
  EXPECT_NE(folder.error().find(" (os error "), std::string::npos) << folder.error();
}

TEST(OpenPackage, ReadsAPackageUnderAChineseUserName) {
  TempDir dir;
  // The path above the package contains Chinese characters, which must survive the way from the
  // path type to the Zip library.
  const auto file = dir / "Users/张伟/AppData/Local/Temp/vexto-installer/Vexto-2.0.rbz";
  testing::writeZip(file, {zipFile("Vexto.rb"), zipDir("Vexto/")});
  auto archive = openPackage(platform::systemPlatform(), file);
  ASSERT_TRUE(archive.ok()) << archive.error();
  const auto scan = scanPackage(*archive);
  ASSERT_TRUE(scan.ok()) << scan.error();
  EXPECT_EQ(scan->longestEntryPathChars, 8u);
}

// A name is enclosed when it has no root or drive and at no point climbs above its start.
// `a\b/../../x` goes down two levels, up two and down one, so it passes, while `a/../../b` drops
// below zero at its second `..` and is refused even though it ends in a name. Both slashes
// separate on every platform.
TEST(EnclosedEntryPath, ReadsNamesAsWindowsRelativePaths) {
  struct Case {
    std::string name;
    bool enclosed;
  };
  // Some names that pass here are refused later by the naming rules in `scanPackage`: `Vexto/C:x`
  // is enclosed, but its colon makes it an illegal path there. A drive needs a letter, which is
  // why `1:x` passes and `C:x` does not.
  const Case cases[] = {
      {"Vexto.rb", true},
      {"Vexto/lib/main.rb", true},
      {"Vexto\\lib\\main.rb", true},
      {"a/../b", true},
      {"a/..", true},
      {"./a", true},
      {".", true},
      {"a//b", true},
      {"Vexto/C:x", true},
      {"1:x", true},
      {"Vexto/./../x", true},
      {"a\\b/../../x", true},
      {"..", false},
      {"../b", false},
      {"a/../../b", false},
      {"a\\..\\..\\b", false},
      {"Vexto/../..", false},
      {"C:x", false},
      {"c:", false},
      {"C:\\Windows\\x", false},
      {"z:/x", false},
      {"/etc/passwd", false},
      {"\\Windows\\x", false},
      {"\\\\server\\share\\x", false},
      {"//server/share/x", false},
      {"\\\\?\\C:\\x", false},
      {"\\\\.\\PhysicalDrive0", false},
      {"//./pipe/x", false},
      {std::string("Vexto/a\0b", 9), false},
  };
  for (const Case& c : cases) {
    const auto enclosed = enclosedEntryPath(c.name);
    EXPECT_EQ(enclosed.has_value(), c.enclosed) << c.name;
    if (enclosed) {
      // The name comes back as it was, with its backslashes and `..` parts, so callers must not
      // take it for a normalised path.
      EXPECT_EQ(*enclosed, c.name);
    }
  }
}

// A path of exactly `chars` characters, made of the given filler after a root.
std::filesystem::path dirOfChars(std::size_t chars, std::string_view filler) {
#ifdef _WIN32
  // The root takes up three of the requested characters here and one elsewhere; the loop below
  // starts from its size, so the total is the same on both.
  std::string text = "C:\\";
#else
  std::string text = "/";
#endif
  const std::size_t root = text.size();
  // Each round counts as one character whatever the filler's size, so a three-byte 张 still counts
  // once. A filler outside the Basic Multilingual Plane adds two UTF-16 units per round.
  for (std::size_t i = root; i < chars; ++i) text += filler;
  return platform::pathFromText(text);
}

// The sum is folder + 1 separator + longest entry, and 250 is the last value that fits: 243+1+6 =
// 250 passes and 244+1+6 = 251 does not. The 张 rows repeat 100+1+149 and 100+1+150 to show that
// bytes don't count.
TEST(CheckInstallPathLength, AddsDirectorySeparatorAndLongestEntry) {
  struct Case {
    std::size_t dirChars;
    std::string filler;
    std::uint64_t longest;
    bool fits;
  };
  const Case cases[] = {
      {243, "a", 6, true},    {244, "a", 6, false},    {100, "a", 149, true}, {100, "a", 150, false},
      {100, "张", 149, true}, {100, "张", 150, false}, {0, "", 0, true},
  };
  for (const Case& c : cases) {
    // The empty path is made separately, because `dirOfChars` cannot return less than its root.
    const auto dir = c.dirChars == 0 ? std::filesystem::path() : dirOfChars(c.dirChars, c.filler);
    const auto status = checkInstallPathLength(dir, PackageScan{c.longest, 0, {}});
    EXPECT_EQ(status.ok(), c.fits) << c.dirChars << " + " << c.longest << " with " << c.filler;
  }
}

// 100 + 1 + 150 = 251, one over the limit. The default advice speaks of the Windows user name,
// which is part of the usual Plugins path.
TEST(CheckInstallPathLength, MessageShowsTheNumbers) {
  const auto dir = dirOfChars(100, "张");
  const auto status = checkInstallPathLength(dir, PackageScan{150, 0, {}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "插件目录路径太长，装进去会超出 Windows 260 字符限制。\n插件目录：" +
                                platform::pathToText(dir) +
                                "（100 字符）\n包内最长相对路径 150 字符，合计 251 字符，超过 250 "
                                "的安全上限。\n请把 Windows 用户名改短，或改用路径更短的插件目录。");
}

// The same numbers as above; only the closing advice differs, as a new user name would not help
// with a folder chosen by hand.
TEST(CheckInstallPathLength, AFolderPickedByHandIsToldToBeShorter) {
  const auto dir = dirOfChars(100, "张");
  const auto status = checkInstallPathLength(dir, PackageScan{150, 0, {}}, PathAdvice::ShorterFolder);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "插件目录路径太长，装进去会超出 Windows 260 字符限制。\n插件目录：" +
                                platform::pathToText(dir) +
                                "（100 字符）\n包内最长相对路径 150 字符，合计 251 字符，超过 250 "
                                "的安全上限。\n请选择路径更短的文件夹。");
}

TEST(CheckInstallPathLength, CountsUtf16UnitsAsWindowsDoes) {
  // 72 characters of Plugins folder and an entry of 120 emoji: 202 characters, but 319 units for Windows.
  const auto dir = dirOfChars(72, "a");
  // 6 for `Vexto/` and two units for each of the 120 emoji, so the check sums 72 + 1 + 246 = 319.
  const PackageScan scan{6 + 240, 0, {}};
  const auto status = checkInstallPathLength(dir, scan);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("（72 字符）\n包内最长相对路径 246 字符，合计 319 字符"), std::string::npos)
      << status.error();
  // Its length in units depends on the root, 1 + 25×2 = 51 or 3 + 23×2 = 49, so it is measured
  // rather than written down. The two entries then land on exactly 250 and 251 on either platform.
  const auto emojiDir = dirOfChars(26, "\U0001F600");
  const std::uint64_t units = utf16Length(platform::pathToText(emojiDir));
  EXPECT_TRUE(checkInstallPathLength(emojiDir, PackageScan{249 - units, 0, {}}).ok());
  EXPECT_FALSE(checkInstallPathLength(emojiDir, PackageScan{250 - units, 0, {}}).ok());
}

// A separator at the end of the folder is counted as part of it, and the joining one is still
// added. With 99 characters and a separator the sum is 100+1+149 = 250 and fits; with 100 and a
// separator it is 101+1+149 = 251 and does not.
TEST(CheckInstallPathLength, TrailingSeparatorCounts) {
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  const auto plain = dirOfChars(100, "a");
  const auto trailing = platform::pathFromText(platform::pathToText(dirOfChars(99, "a")) + sep);
  EXPECT_TRUE(checkInstallPathLength(plain, PackageScan{149, 0, {}}).ok());
  EXPECT_TRUE(checkInstallPathLength(trailing, PackageScan{149, 0, {}}).ok());
  const auto withSep = platform::pathFromText(platform::pathToText(plain) + sep);
  const auto status = checkInstallPathLength(withSep, PackageScan{149, 0, {}});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("（101 字符）"), std::string::npos) << status.error();
}

}  // namespace
}  // namespace vexto::install
