// The console program's install-file and check commands, run as a real process on real ZIP files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "test_support.h"
#include "zip_fixture.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vexto {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::readFile;
using testing::runCli;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
using testing::zipDir;
using testing::ZipEntrySpec;
using testing::zipFile;

// Arguments and expected messages both go through this conversion, so names such as 张伟 are spelled
// alike on both sides; fs::path::string() would use the narrow code page on Windows. The function
// does not hide the namespace of the same name: before a ::, lookup considers only namespaces and
// types, so text::charCount further down still works.
std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

// The command line is judged before the package is looked at: p.rbz does not exist, yet the status
// is 2 for wrong usage and not 1 for a package that cannot be opened.
TEST(CliPackage, UsageErrorsExitTwo) {
  TempDir dir;
  const std::string package = text(dir / "p.rbz");
  // Covers a missing operand, a missing option, an option without its value, an unknown option and
  // a second package. With check, --previous is refused as well, although install-file accepts it.
  const std::vector<std::vector<std::string>> cases = {
      {"install-file"},
      {"install-file", package},
      {"install-file", "--plugins-dir", text(dir.path())},
      {"install-file", package, "--plugins-dir"},
      {"install-file", package, "--plugins-dir", text(dir.path()), "--force"},
      {"install-file", package, "other.rbz", "--plugins-dir", text(dir.path())},
      {"check"},
      {"check", package, "--previous", "1.0"},
      {"check", package, "--plugins-dir"},
  };
  for (const auto& args : cases) {
    const CliRun run = runCli(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(run.code, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_FALSE(run.err.empty()) << shown;
  }
  // No Plugins folder, work file or lock may be left behind by a refused command line.
  EXPECT_EQ(treeOf(dir.path()), std::set<std::string>{});
}

TEST(CliPackage, InstallFileReportsWhatItWrote) {
  TempDir dir;
  const fs::path package = dir / "Vexto-2.0.rbz";
  // Three entries but two files: the folder entry is not counted in the number reported. The 8
  // selects deflate for a.rb, so a compressed entry is read as well.
  testing::writeZip(package, {zipDir("Vexto/"), zipFile("Vexto.rb", "entry"), zipFile("Vexto/a.rb", "a", 8)});
  // None of these folders exists yet; the installation has to create the whole chain, the
  // non-ASCII name included.
  const fs::path plugins = dir / "Users/张伟/AppData/Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins";

  const CliRun fresh = runCli({"install-file", text(package), "--plugins-dir", text(plugins)});
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, text(plugins) + "：全新安装，写入 2 个文件\n");
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(readFile(platform::joinPath(plugins, "Vexto/a.rb")), "a");

  // The same package goes over the installation just made. The 1.9 in the message can only come
  // from --previous, as neither the package nor the folder mentions it.
  const CliRun upgrade =
      runCli({"install-file", text(package), "--plugins-dir", text(plugins), "--previous", "1.9"});
  EXPECT_EQ(upgrade.code, 0) << upgrade.err;
  EXPECT_EQ(upgrade.out, text(plugins) + "：由 1.9 升级，写入 2 个文件\n");

  // The plugin is already in place in both rounds, yet without --previous the JSON holds null: the
  // old version is reported from the argument and not worked out from the folder. The second value
  // checks that non-ASCII text passes unchanged from the command line into the JSON.
  for (const auto& previous : std::vector<std::optional<std::string>>{std::nullopt, "1.9.0-测试"}) {
    std::vector<std::string> args = {"install-file", text(package), "--plugins-dir", text(plugins), "--json"};
    if (previous) {
      args.push_back("--previous");
      args.push_back(*previous);
    }
    const CliRun run = runCli(args);
    EXPECT_EQ(run.code, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json.at("pluginsDir"), text(plugins));
    EXPECT_EQ(json.at("filesWritten"), 2);
    if (previous) {
      EXPECT_EQ(json.at("previousVersion"), *previous);
    } else {
      EXPECT_TRUE(json.at("previousVersion").is_null());
    }
  }
}

// Runs each damaged or hostile package through install-file, install-file --json and check, and
// expects the same sentence from all three. One Plugins folder serves all cases and is not rebuilt
// between them, so a case that changed it would be caught by the comparison with the first
// snapshot.
TEST(CliPackage, BadPackagesFailWithTheirMessage) {
  TempDir dir;
  const fs::path plugins = dir / "Plugins";
  ZipEntrySpec secret = zipFile("Vexto/secret.rb");
  secret.encrypted = true;
  ZipEntrySpec badHeader = zipFile("Vexto/a.rb");
  badHeader.badLocalSignature = true;
  // The compressed data itself is sound and only the recorded checksum is wrong, so the fault
  // shows after the entry has been inflated, not while reading headers.
  ZipEntrySpec badCrc = zipFile("Vexto/b.rb", "bbbb", 8);
  badCrc.badCrc = true;
  struct Case {
    const char* what;
    // The case without bytes is the one in which the loop writes no package, which leads to the
    // message about opening it.
    std::string bytes;  // empty: no file at all
    std::string message;
    bool checkAlsoFails;  // the examination alone refuses it
  };
  // The number 2 means file not found both as an errno value on Linux and as a Windows error code,
  // so one expression gives the right system text on both builds.
  const std::string missingMessage = "无法打开安装包：" + platform::osErrorText(2);
  // Inflates to 300,000 bytes while its header promises 100. The reader must notice the excess and
  // refuse the archive, neither cutting the data at 100 nor writing all of it.
  ZipEntrySpec inflating = zipFile("Vexto/big.rb", std::string(300000, 'b'), 8);
  inflating.declaredSize = 100;
  // Marks the name as UTF-8 in the ZIP header. Without the mark a reader takes the bytes for a
  // legacy code page, and the names with Ä or the Kelvin sign would arrive as other characters and
  // no longer test the intended clash.
  const auto flagged = [](std::string name) {
    ZipEntrySpec entry = zipFile(std::move(name));
    entry.utf8Flag = true;
    return entry;
  };
  const std::string layoutMessage = "安装包内容不是 Vexto 插件（缺少 Vexto.rb / Vexto 目录）";
  // In a clash the message names the later entry, the one that collides with a name already taken.
  // Case is compared beyond ASCII: ä meets Ä, and the Kelvin sign U+212A folds to the plain k
  // before it. The name with a NUL is built with an explicit length of 12 (10 characters, the NUL
  // and an x), since a plain literal would end at the NUL and give the harmless Vexto/a.rb; the
  // message shows a blank in its place.
  const Case cases[] = {
      // Names that Windows or Wine take for another name, on both builds.
      {"a short-name alias beside its long name",
       testing::buildZip(
           {zipFile("Vexto.rb"), zipFile("Vexto/longfilename.rb"), zipFile("Vexto/LONG~ELS.RB")}),
       "安装包内含非法路径：Vexto/LONG~ELS.RB", true},
      {"a work name's alias", testing::buildZip({zipFile("Vexto.rb"), zipFile("VXS~1")}),
       "安装包内含非法路径：VXS~1", true},
      {"two cases of one name",
       testing::buildZip({zipFile("Vexto.rb"), flagged("Vexto/\u00E4.rb"), flagged("Vexto/\u00C4.rb")}),
       "安装包内含非法路径：Vexto/\u00C4.rb", true},
      {"the Kelvin sign",
       testing::buildZip({zipFile("Vexto.rb"), zipFile("Vexto/k"), flagged("Vexto/\u212A")}),
       "安装包内含非法路径：Vexto/\u212A", true},
      {"a control character", testing::buildZip({zipFile("Vexto.rb"), flagged("Vexto/a\x02.rb")}),
       "安装包内含非法路径：Vexto/a\x02.rb", true},
      {"an entry without a name", testing::buildZip({zipFile("Vexto.rb"), zipFile("")}),
       "安装包内含非法路径：（空名称）", true},
      {"a file named Vexto", testing::buildZip({zipFile("Vexto.rb"), zipFile("Vexto")}), layoutMessage, true},
      {"a folder named Vexto.rb", testing::buildZip({zipFile("Vexto/a.rb"), zipDir("Vexto.rb/")}),
       layoutMessage, true},
      {"missing package", "", missingMessage, true},
      {"a NUL in a name", testing::buildZip({zipFile("Vexto.rb"), zipFile(std::string("Vexto/a.rb\0x", 12))}),
       "安装包内含非法路径：Vexto/a.rb x", true},
      {"a device name", testing::buildZip({zipFile("Vexto.rb"), zipFile("Vexto/CON")}),
       "安装包内含非法路径：Vexto/CON", true},
      {"an alternate data stream", testing::buildZip({zipFile("Vexto.rb"), zipFile("Vexto/a.rb:s")}),
       "安装包内含非法路径：Vexto/a.rb:s", true},
      {"a trailing dot", testing::buildZip({zipFile("Vexto.rb"), zipFile("Vexto/b.rb.")}),
       "安装包内含非法路径：Vexto/b.rb.", true},
      {"a file, then a file inside it",
       testing::buildZip({zipFile("Vexto.rb"), zipFile("Vexto/x"), zipFile("Vexto/x/y.rb")}),
       "安装包内含非法路径：Vexto/x/y.rb", true},
      {"a file entry that is the folder itself",
       testing::buildZip({zipFile("Vexto.rb"), zipFile("Vexto/..")}), "安装包内含非法路径：Vexto/..", true},
      {"data past the declared size", testing::buildZip({zipFile("Vexto.rb"), inflating}),
       "安装包损坏：invalid Zip archive: Inconsistent archive", true},
      {"plain text", "not a zip\n", "安装包不是有效的 RBZ：invalid Zip archive: Could not find EOCD", true},
      {"encrypted entry", testing::buildZip({zipFile("Vexto.rb"), secret}), "安装包已加密，无法安装", true},
      {"damaged local header", testing::buildZip({zipFile("Vexto.rb"), badHeader}),
       "安装包损坏：invalid Zip archive: Invalid local file header", true},
      {"unknown method", testing::buildZip({zipFile("Vexto.rb", "x", 6)}),
       "安装包使用了不支持的压缩方式：6（Vexto.rb）", true},
      {"illegal path", testing::buildZip({zipFile("Vexto.rb"), zipFile("..\\..\\evil.rb")}),
       "安装包内含非法路径：..\\..\\evil.rb", true},
      {"drive letter", testing::buildZip({zipFile("Vexto.rb"), zipFile("C:/evil.rb")}),
       "安装包内含非法路径：C:/evil.rb", true},
      {"UNC name", testing::buildZip({zipFile("Vexto.rb"), zipFile("\\\\server\\share\\evil.rb")}),
       "安装包内含非法路径：\\\\server\\share\\evil.rb", true},
      {"device name", testing::buildZip({zipFile("Vexto.rb"), zipFile("//./C:/evil.rb")}),
       "安装包内含非法路径：//./C:/evil.rb", true},
      {"absolute name", testing::buildZip({zipFile("Vexto.rb"), zipFile("/tmp/evil.rb")}),
       "安装包内含非法路径：/tmp/evil.rb", true},
      {"wrong layout", testing::buildZip({zipFile("vexto.rb")}),
       "安装包内容不是 Vexto 插件（缺少 Vexto.rb / Vexto 目录）", true},
      {"bad CRC", testing::buildZip({zipFile("Vexto.rb"), badCrc}),
       "安装包内 Vexto/b.rb 的数据已损坏（校验和不符）", true},
  };
  // A previous version that every failure must leave exactly as it was.
  writeFile(platform::joinPath(plugins, "Vexto/old.rb"), "old");
  writeFile(platform::joinPath(plugins, "Vexto.rb"), "old entry");
  writeFile(platform::joinPath(plugins, "other.rb"), "someone else's");
  // Holds contents as well as names, so a file rewritten in place would be noticed too, and so
  // would a leftover work file.
  const auto before = testing::snapshotOf(plugins);
  for (const Case& c : cases) {
    const fs::path package = dir / "package.rbz";
    std::error_code ignored;
    // Clears away the previous case's package; otherwise the case of the missing package would be
    // run on the one before it.
    fs::remove(package, ignored);
    if (!c.bytes.empty()) writeFile(package, c.bytes);

    const CliRun install = runCli({"install-file", text(package), "--plugins-dir", text(plugins)});
    EXPECT_EQ(testing::snapshotOf(plugins), before) << c.what;
    EXPECT_EQ(install.code, 1) << c.what;
    EXPECT_EQ(install.out, "") << c.what;
    EXPECT_EQ(install.err, c.message + "\n") << c.what;

    // With --json the failure is written to stdout as an object whose sole key is error, while the
    // status stays 1. The comparison is of whole objects, so a further key would fail it.
    const CliRun json = runCli({"install-file", text(package), "--plugins-dir", text(plugins), "--json"});
    EXPECT_EQ(json.code, 1) << c.what;
    EXPECT_EQ(nlohmann::json::parse(json.out), (nlohmann::json{{"error", c.message}})) << c.what;

    // No Plugins folder is given, so the refusal has to come from examining the package alone.
    const CliRun check = runCli({"check", text(package)});
    EXPECT_EQ(check.code, c.checkAlsoFails ? 1 : 0) << c.what;
    if (c.checkAlsoFails) {
      EXPECT_EQ(check.err, c.message + "\n") << c.what;
    }
  }
  // Nothing escaped the Plugins folder, whatever the names asked for.
  std::set<std::string> outside = treeOf(dir.path());
  // Leaves out the Plugins folder, which the snapshots already cover, and keeps what lies beside
  // it. A name such as ..\..\evil.rb or C:/evil.rb that had been followed to somewhere in the
  // temporary folder would turn up here. The last case has bytes, so its package.rbz is still
  // present.
  std::erase_if(outside, [](const std::string& p) { return p.starts_with("Plugins"); });
  EXPECT_EQ(outside, (std::set<std::string>{"package.rbz"}));
}

// The name in an Info-ZIP Unicode path field is the name written, and bzip2 entries are read: the same on
// both builds.
TEST(CliPackage, InstallsUnicodePathFieldsAndBzip2Entries) {
  TempDir dir;
  const fs::path plugins = dir / "Plugins";
  // The header's name is raw GBK, which is not valid UTF-8. The Unicode path set on the next line
  // must win over it, as the installed tree is expected to hold 中文.rb.
  ZipEntrySpec gbk = zipFile("Vexto/\xD6\xD0\xCE\xC4.rb", "gbk");  // 中文.rb in GBK
  gbk.unicodePath = "Vexto/中文.rb";
  ZipEntrySpec marks = zipFile("Vexto/?\?/a.rb", "marks");
  marks.unicodePath = "Vexto/张伟/a.rb";
  // printf "puts 'bzip2'\n" | bzip2 -9
  ZipEntrySpec bzip2 = zipFile("Vexto.rb", "puts 'bzip2'\n", 12);
  // The length is passed explicitly because the data contains zero bytes: without it the string
  // would stop at the first of them, after 14 of the 55 bytes.
  bzip2.storedBytes = std::string(
      "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\xf9\x4a\x01\xd0\x00\x00\x04\x59\x80\x00\x10\x40"
      "\x80\x10\x00\x10\x20\x4e\x10\x20\x00\x31\x00\xd3\x4d\x04\x06\x8d\x1a\x49\x00\x85\xa7\x96"
      "\x2f\x17\x72\x45\x38\x50\x90\xf9\x4a\x01\xd0",
      55);
  const fs::path package = dir / "package.rbz";
  testing::writeZip(package, {bzip2, gbk, marks});
  const CliRun run = runCli({"install-file", text(package), "--plugins-dir", text(plugins), "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["filesWritten"], 3);
  EXPECT_EQ(treeOf(plugins),
            (std::set<std::string>{"Vexto/", "Vexto.rb", "Vexto/中文.rb", "Vexto/张伟/", "Vexto/张伟/a.rb"}));
  EXPECT_EQ(readFile(platform::joinPath(plugins, "Vexto.rb")), "puts 'bzip2'\n");
  EXPECT_EQ(readFile(platform::joinPath(plugins, "Vexto/中文.rb")), "gbk");
}

#ifndef _WIN32
// Every clash is found one depth at a time over a tree that holds one level: checking a 32 MB package of
// 2,850 deep, distinct paths needs memory for its names, not for every prefix of every path.
TEST(CliPackage, DeepPathsAreCheckedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The limit set below is on address space, not on memory in use, so the sanitizer's reservation
  // alone would exceed it.
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow";
#endif
  constexpr std::size_t ENTRIES = 2850;
  constexpr std::size_t PACKAGE_BYTES = 32u << 20;
  // Each name appears twice (local header and central directory) beside 76 bytes of headers.
  const std::size_t nameBytes = (PACKAGE_BYTES / ENTRIES - 76) / 2;
  std::vector<ZipEntrySpec> entries{zipFile("Vexto.rb")};
  // Starts with the record of Vexto.rb: 46 fixed bytes and a name of 8. The loop adds the other
  // entries in the same way, and the sum later becomes part of the memory limit.
  std::size_t centralDirectory = 46 + 8;
  // Starts at 1 because Vexto.rb is entry 0. The number in the first folder makes each path
  // distinct from there down, so the paths share no deeper folder. The 3 in the condition stands
  // for the next /dd and the 5 for the final /f.rb, which keeps a name below 5,848: Vexto/1 grows
  // by 1,945 folders to 5,842 characters and ends at 5,847.
  for (std::size_t i = 1; i < ENTRIES; ++i) {
    std::string name = "Vexto/" + std::to_string(i);
    while (name.size() + 3 + 5 < nameBytes) name += "/dd";
    name += "/f.rb";
    centralDirectory += 46 + name.size();
    entries.push_back(zipFile(std::move(name), ""));
  }
  TempDir dir;
  const fs::path package = dir / "deep.rbz";
  testing::writeZip(package, entries);
  // Guards the test itself: if the package came out much smaller than 32 MiB, staying within the
  // memory limit would prove nothing.
  ASSERT_GE(fs::file_size(package), PACKAGE_BYTES - (1u << 20));

  // The whole address space of the program, its libraries included, within 64 MiB plus the central
  // directory: a limit, not a timing, and one that the program's peak cannot pass unnoticed.
  const std::size_t limit = (64u << 20) + centralDirectory;
  // The second argument is a command put in front of the program: prlimit sets the limit and then
  // runs it. An allocation beyond the limit fails, so the run could not end with status 0.
  const CliRun run = runCli({"check", text(package), "--json"}, {"prlimit", "--as=" + std::to_string(limit)});
  ASSERT_EQ(run.code, 0) << run.err;
  // The last entry may stand for the longest: its four-digit number also leads to 5,847
  // characters, and no other name exceeds that.
  EXPECT_EQ(nlohmann::json::parse(run.out)["longestEntryPathChars"], entries.back().name.size());
  // A clash at the bottom of the deepest paths is still found, and named.
  entries.push_back(zipFile(entries[1].name + "/x", ""));
  testing::writeZip(package, entries);
  const CliRun clash = runCli({"check", text(package)});
  EXPECT_EQ(clash.code, 1);
  EXPECT_EQ(clash.err, "安装包内含非法路径：" + entries.back().name + "\n");
}
#endif

TEST(CliPackage, CheckWritesNothingAndAppliesThePathRule) {
  TempDir dir;
  const fs::path package = dir / "package.rbz";
  // The longest path in the package: 6 characters for Vexto/, 4 for lib/ and 6 for the file name
  // make 16. In UTF-8 it is 22 bytes, so the 16 expected below also shows that characters are
  // counted, not bytes.
  ZipEntrySpec chinese = zipFile("Vexto/lib/长名字.rb");
  chinese.utf8Flag = true;
  testing::writeZip(package, {zipDir("Vexto/"), zipFile("Vexto.rb"), chinese});
  // Does not exist and must not be created: check only measures the folder's path, and the tree is
  // examined at the end.
  const fs::path plugins = dir / "not/there/Plugins";

  const CliRun plain = runCli({"check", text(package), "--json"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  // A build without the vendor's keys checks no signature, and says so.
  EXPECT_EQ(nlohmann::json::parse(plain.out), (nlohmann::json{{"longestEntryPathChars", 16},
                                                              {"alsoWritten", nlohmann::json::array()},
                                                              {"signature", nullptr}}));

  const CliRun human = runCli({"check", text(package), "--plugins-dir", text(plugins)});
  EXPECT_EQ(human.code, 0) << human.err;
  EXPECT_NE(human.out.find("16"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("（未配置发行方签名密钥，未校验签名）"), std::string::npos) << human.out;

  // A folder so long that the longest entry no longer fits: 250 - 16 - 1 = 233 characters still fit.
  const std::string root = text(dir.path());
  // Builds a path of an exact length in characters by adding one 张 at a time, three bytes each, so
  // counting bytes would give a different verdict. The temporary folder's own path has to be
  // shorter than the length asked for, since the loop can only lengthen it.
  const auto folderOf = [&](std::size_t chars) {
    std::string folder = root + "/";
    while (text::charCount(folder) < chars) folder += "张";
    return folder;
  };
  const CliRun fits = runCli({"check", text(package), "--plugins-dir", folderOf(233), "--json"});
  EXPECT_EQ(fits.code, 0) << fits.out;
  // One character more than the folder that fits: 234 + 1 separator + 16 = 251, just over 250.
  // Testing both neighbours catches a limit that is off by one or a separator left out of the sum.
  const CliRun tooLong = runCli({"check", text(package), "--plugins-dir", folderOf(234), "--json"});
  EXPECT_EQ(tooLong.code, 1);
  const std::string message = nlohmann::json::parse(tooLong.out).at("error");
  // Finding the text at position 0 means the message begins with it; what follows is left open.
  EXPECT_EQ(
      message.rfind("插件目录路径太长，装进去会超出 Windows 260 字符限制。\n插件目录：" + folderOf(234) +
                        "（234 字符）\n包内最长相对路径 16 字符，合计 251 字符，超过 250 的安全上限。",
                    0),
      0u)
      << message;
  EXPECT_EQ(treeOf(dir.path()), std::set<std::string>{"package.rbz"});
}

#ifndef _WIN32
// The disk filling up for real: a file-size limit on the process (SIGXFSZ ignored, so that the write fails
// with EFBIG as on a full disk). The 3 MiB file fails at 1 MiB and the previous version stays as it was.
TEST(CliPackage, FileSizeLimitLeavesThePreviousVersion) {
  TempDir dir;
  const fs::path plugins = dir / "Plugins";
  const fs::path package = dir / "package.rbz";
  // Three MiB of one repeated byte shrink to a small package, so the program meets the size limit
  // while writing the unpacked file.
  testing::writeZip(
      package, {zipFile("Vexto.rb", "new entry"), zipFile("Vexto/core.rb", std::string(3 << 20, 'c'), 8)});
  writeFile(platform::joinPath(plugins, "Vexto/core.rb"), "old core");
  writeFile(platform::joinPath(plugins, "Vexto.rb"), "old entry");
  const auto before = testing::snapshotOf(plugins);
  // After sh -c, the first argument becomes $0 and the rest $@, so the script receives the program
  // and its arguments unchanged. An ignored signal stays ignored across exec; without the trap,
  // SIGXFSZ would kill the program by default before it could report the error or clean up.
  const CliRun run = runCli({"install-file", text(package), "--plugins-dir", text(plugins)},
                            {"/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=1048576 \"$0\" \"$@\""});
  EXPECT_EQ(run.code, 1);
  // The message names the file's final place in the Plugins folder, not a temporary location it
  // was being written to.
  EXPECT_EQ(run.err, "写入 " + text(platform::joinPath(plugins, "Vexto/core.rb")) + " 失败：" +
                         platform::osErrorText(EFBIG) + "\n");
  EXPECT_EQ(testing::snapshotOf(plugins), before);
}

// Links in the way are moved and deleted as links; what they point to is never written or removed.
TEST(CliPackage, LinksInTheWayGoAsLinks) {
  TempDir dir;
  const fs::path plugins = dir / "Plugins";
  const fs::path elsewhere = dir / "elsewhere";
  writeFile(elsewhere / "precious.rb", "keep me");
  fs::create_directories(plugins);
  // A test that follows links reports this name as absent, and opening it for writing would try to
  // create the file at the far end. The installation has to look at the link itself; the check on
  // nowhere below shows that nothing was made there.
  fs::create_symlink(dir / "nowhere/Vexto.rb", plugins / "Vexto.rb");  // dangling
  fs::create_directory_symlink(elsewhere, plugins / "VextoHelper");
  // Writing through this link would put a.rb into elsewhere, and deleting through it would take
  // precious.rb. The installation must remove the link and create a real folder in its place.
  fs::create_directory_symlink(elsewhere, plugins / "Vexto");
  const fs::path package = dir / "package.rbz";
  testing::writeZip(package, {zipFile("Vexto.rb", "entry"), zipFile("Vexto/a.rb", "a"),
                              zipFile("VextoHelper/h.rb", "helper")});
  const CliRun run = runCli({"install-file", text(package), "--plugins-dir", text(plugins)});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(testing::snapshotOf(plugins),
            (std::map<std::string, std::string>{{"Vexto", "dir"},
                                                {"Vexto/a.rb", "file:a"},
                                                {"VextoHelper", "dir"},
                                                {"VextoHelper/h.rb", "file:helper"},
                                                {"Vexto.rb", "file:entry"}}));
  EXPECT_EQ(testing::snapshotOf(elsewhere),
            (std::map<std::string, std::string>{{"precious.rb", "file:keep me"}}));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // Uninstalling takes links of those names as links too.
  fs::remove_all(plugins / "Vexto");
  // The installation has replaced the first link with a real folder, so that folder is removed and
  // the link made again for the uninstall run.
  fs::create_directory_symlink(elsewhere, plugins / "Vexto");
  const CliRun removed = runCli({"uninstall", "--no-detected", "--from", text(plugins)});
  ASSERT_EQ(removed.code, 0) << removed.err;
  // Uninstalling takes Vexto and Vexto.rb but leaves VextoHelper, although the package had written
  // it.
  EXPECT_EQ(treeOf(plugins), (std::set<std::string>{"VextoHelper/", "VextoHelper/h.rb"}));
  EXPECT_EQ(testing::snapshotOf(elsewhere),
            (std::map<std::string, std::string>{{"precious.rb", "file:keep me"}}));
}
#else
// SketchUp holding a file of the previous version: the move that would take it away is refused ("in use"),
// everything is put back, and the message names the old version or the entry file.
TEST(CliPackage, FilesHeldOpenStopTheUpgradeAndChangeNothing) {
  struct Case {
    const char* what;
    std::string held;
    std::string message;
  };
  // Named below the Plugins folder; Wine's Restart Manager cannot say who holds it.
  const Case cases[] = {
      {"a file inside the old folder", "Vexto/lib/loaded.rb",
       "Vexto\\lib\\loaded.rb 正被其他程序使用，请先退出 SketchUp 再安装。"},
      {"the old entry file", "Vexto.rb", "Vexto.rb 正被其他程序使用，请先退出 SketchUp 再安装。"},
  };
  // Each case gets a folder of its own, because it ends with a successful installation that
  // replaces the old files.
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path plugins = dir / "Plugins";
    writeFile(platform::joinPath(plugins, "Vexto/lib/loaded.rb"), "in use");
    writeFile(platform::joinPath(plugins, "Vexto.rb"), "old entry");
    const auto before = testing::snapshotOf(plugins);
    const fs::path package = dir / "package.rbz";
    testing::writeZip(package, {zipFile("Vexto.rb", "new entry"), zipFile("Vexto/new.rb", "new")});
    const fs::path held = platform::joinPath(plugins, c.held);
    // As SketchUp holds a loaded file: shared for reading only.
    const HANDLE handle =
        CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << c.what;
    const CliRun run = runCli({"install-file", text(package), "--plugins-dir", text(plugins)});
    // Closed before the results are examined: the second installation needs the file free, and so
    // does the removal of the temporary folder. No assertion that could leave the test stands
    // between opening and closing.
    CloseHandle(handle);
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_EQ(run.err, c.message + "\n") << c.what;
    // The whole folder is compared, so moving the old files back is not enough: work folders and
    // files of the new version must be gone as well.
    EXPECT_EQ(testing::snapshotOf(plugins), before) << c.what;
    // Once it lets go, the same installation goes through.
    EXPECT_EQ(runCli({"install-file", text(package), "--plugins-dir", text(plugins)}).code, 0) << c.what;
  }
}
#endif

}  // namespace
}  // namespace vexto
