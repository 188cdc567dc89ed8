#include "install/install.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "install/entry_rules.h"
#include "memory_file_system.h"
#include "platform/platform.h"
#include "test_support.h"
#include "zip_fixture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vexto::install {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::snapshotOf;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
using testing::zipDir;
using testing::ZipEntrySpec;
using testing::zipFile;

std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

// base joined with a UTF-8 relative path (a plain path / std::string would go through the ANSI code page).
fs::path in(const fs::path& base, std::string_view relative) {
  return platform::joinPath(base, relative);
}

fs::path in(const TempDir& base, std::string_view relative) {
  return base / relative;
}

struct Fixture {
  platform::Platform& system = platform::systemPlatform();
  platform::Threads& threads = system;
  TempDir temp;
  fs::path package = temp / "package.rbz";
  fs::path plugins = temp / "Plugins";

  // The helpers MemoryFixture has too, for what is written once for both.
  void write(const fs::path& path, std::string_view bytes) { writeFile(path, bytes); }
  void zip(const fs::path& path, const std::vector<ZipEntrySpec>& entries) {
    testing::writeZip(path, entries);
  }
  std::map<std::string, std::string> snapshot(const TempDir& root) { return snapshotOf(root.path()); }
};

// The same in memory, for the tests that need no real disk: its helpers set up and read the model.
struct MemoryFixture {
  testing::MemoryFileSystem system;
  testing::FakeThreads threads;  // pauses take no time
  fs::path temp = testing::MemoryFileSystem::base();
  fs::path package = in(temp, "package.rbz");
  fs::path plugins = in(temp, "Plugins");

  void write(const fs::path& path, std::string_view bytes) { system.writeFile(path, bytes); }
  void zip(const fs::path& path, const std::vector<ZipEntrySpec>& entries) {
    system.writeFile(path, testing::buildZip(entries));
  }
  std::string read(const fs::path& path) {
    const std::optional<std::string> bytes = system.readFile(path);
    if (!bytes) throw std::runtime_error("cannot read " + text(path));
    return *bytes;
  }
  std::map<std::string, std::string> snapshot(const fs::path& root) { return system.snapshotOf(root); }
  // Of a folder that is there, as testing::treeOf requires.
  std::set<std::string> tree(const fs::path& root) {
    if (system.targetKind(root) != platform::PathKind::Directory)
      throw std::runtime_error("no folder " + text(root));
    return system.treeOf(root);
  }
  bool exists(const fs::path& path) { return system.pathExists(path); }
};

TEST(InstallPackage, CreatesMissingPluginsFolderAndCountsOnlyFiles) {
  MemoryFixture f;
  const fs::path plugins = in(f.temp, "Users/张伟/AppData/Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins");
  f.zip(f.package, {zipDir("Vexto/"), zipDir("Vexto/lib/"), zipFile("Vexto.rb", "require 'x'\n"),
                    zipFile("Vexto/lib/a.rb", "a = 1\n", 8)});
  const auto outcome = installPackage(f.system, f.threads, f.package, plugins, std::nullopt);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->filesWritten, 2u);
  EXPECT_EQ(text(outcome->pluginsDir), text(plugins));
  EXPECT_EQ(outcome->previousVersion, std::nullopt);
  EXPECT_EQ(f.read(in(plugins, "Vexto.rb")), "require 'x'\n");
  EXPECT_EQ(f.read(in(plugins, "Vexto/lib/a.rb")), "a = 1\n");
  EXPECT_EQ(f.tree(plugins), (std::set<std::string>{"Vexto/", "Vexto/lib/", "Vexto.rb", "Vexto/lib/a.rb"}));
}

TEST(InstallPackage, PreviousVersionIsHandedBackUnchanged) {
  const std::optional<std::string> versions[] = {std::nullopt, "1.2.3", "", "旧版 0.9"};
  MemoryFixture f;
  f.zip(f.package, {zipFile("Vexto.rb")});
  for (const auto& previous : versions) {
    const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, previous);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->previousVersion, previous);
  }
}

TEST(InstallPackage, ReplacesThePreviousVersionAndKeepsEverythingElse) {
  Fixture f;
  writeFile(in(f.plugins, "Vexto/old_only.rb"), "stale");
  writeFile(in(f.plugins, "Vexto/lib/a.rb"), "old a");
  writeFile(in(f.plugins, "Vexto.rb"), "old entry");
  writeFile(in(f.plugins, "other.rb"), "someone else's plugin");
  writeFile(in(f.plugins, "vexto_extra.txt"), "an older package's top-level file");
  // An old file marked read-only must not stop the upgrade.
  fs::permissions(in(f.plugins, "Vexto/lib/a.rb"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  testing::writeZip(f.package, {zipFile("Vexto/lib/a.rb", "new a"), zipFile("Vexto.rb", "new entry"),
                                zipFile("Vexto/b.rb", std::string(20000, 'b'), 8)});
  const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, "1.0");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->filesWritten, 3u);
  EXPECT_EQ(treeOf(in(f.plugins, "Vexto")), (std::set<std::string>{"lib/", "lib/a.rb", "b.rb"}));
  EXPECT_EQ(readFile(in(f.plugins, "Vexto/lib/a.rb")), "new a");
  EXPECT_EQ(readFile(in(f.plugins, "Vexto/b.rb")), std::string(20000, 'b'));
  EXPECT_EQ(readFile(in(f.plugins, "Vexto.rb")), "new entry");
  EXPECT_EQ(readFile(in(f.plugins, "other.rb")), "someone else's plugin");
  EXPECT_EQ(readFile(in(f.plugins, "vexto_extra.txt")), "an older package's top-level file");
}

TEST(InstallPackage, WritesEveryEntryWhateverItsNameOrOrder) {
  struct Case {
    const char* what;
    std::vector<ZipEntrySpec> entries;
    std::uint64_t count;
    std::vector<std::pair<std::string, std::string>> files;  // relative path with "/", content
  };
  const std::vector<Case> cases = {
      {"file before its directories",
       {zipFile("Vexto/lib/deep/a.rb", "a"), zipDir("Vexto/")},
       1,
       {{"Vexto/lib/deep/a.rb", "a"}}},
      {"the same name twice counts twice, the later wins",
       {zipFile("Vexto.rb", "first"), zipFile("Vexto.rb", "second")},
       2,
       {{"Vexto.rb", "second"}}},
      {"backslash separators", {zipFile("Vexto\\lib\\b.rb", "b")}, 1, {{"Vexto/lib/b.rb", "b"}}},
      {"top-level extras land in the Plugins folder",
       {zipFile("Vexto.rb", "v"), zipFile("readme.txt", "r")},
       2,
       {{"readme.txt", "r"}}},
      {"back out of Vexto into the Plugins folder",
       {zipFile("Vexto/../beside.rb", "x")},
       1,
       {{"beside.rb", "x"}}},
      {"mixed separators stay inside",
       {zipFile("Vexto.rb"), zipFile("a\\b/../../mixed.rb", "m")},
       2,
       {{"mixed.rb", "m"}}},
      {"empty file", {zipFile("Vexto.rb", "")}, 1, {{"Vexto.rb", ""}}},
      {"a Mac's archive litter is left out",
       {zipFile("Vexto.rb", "v"), zipDir("__MACOSX/"), zipFile("__MACOSX/._Vexto.rb", "\x00\x05"),
        zipFile("Vexto/.DS_Store", "ds"), testing::zipEncryptedFile("__MACOSX/Vexto/._a.rb")},
       1,
       {{"Vexto.rb", "v"}}},
      {"a link entry is written as a file holding its target",
       {zipFile("Vexto.rb"),
        [] {
          ZipEntrySpec e = zipFile("Vexto/link", "../../..");
          e.symlink = true;
          return e;
        }()},
       2,
       {{"Vexto/link", "../../.."}}},
      {"Chinese names",
       {zipFile("Vexto.rb"),
        [] {
          ZipEntrySpec e = zipFile("Vexto/资源/图标.png", "png", 8);
          e.utf8Flag = true;
          return e;
        }()},
       2,
       {{"Vexto/资源/图标.png", "png"}}},
  };
  for (const Case& c : cases) {
    MemoryFixture f;
    f.zip(f.package, c.entries);
    const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
    ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.error();
    EXPECT_EQ(outcome->filesWritten, c.count) << c.what;
    for (const auto& [path, content] : c.files) {
      EXPECT_EQ(f.read(in(f.plugins, path)), content) << c.what;
      EXPECT_EQ(f.system.pathKind(in(f.plugins, path)), platform::PathKind::File) << c.what;
    }
    // Nothing lands beside the Plugins folder, nor does a Mac's archive litter.
    EXPECT_EQ(f.tree(f.temp).count("beside.rb") + f.tree(f.temp).count("mixed.rb"), 0u) << c.what;
    EXPECT_FALSE(f.exists(in(f.plugins, "__MACOSX")) || f.exists(in(f.plugins, "Vexto/.DS_Store"))) << c.what;
  }
}

TEST(InstallPackage, DecodesEveryMethodThisBuildOffers) {
  // Written by libzip itself, so the test follows whatever methods the linked library supports.
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>("vexto\n"[i % 6] + (i / 997) % 3);
  for (const zip_int32_t method : {ZIP_CM_STORE, ZIP_CM_DEFLATE, ZIP_CM_BZIP2, ZIP_CM_LZMA, ZIP_CM_XZ}) {
    if (!zip_compression_method_supported(method, 1) || !zip_compression_method_supported(method, 0))
      continue;
    Fixture f;
    int error = 0;
    zip_t* zip = zip_open(text(f.package).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    // libzip reads the buffers only at zip_close.
    const std::vector<std::pair<std::string, std::string>> files = {{"Vexto.rb", "small"},
                                                                    {"Vexto/big.bin", big}};
    for (const auto& [name, data] : files) {
      zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
      const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0);
      ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), method, 0), 0);
    }
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
    const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
    ASSERT_TRUE(outcome.ok()) << "method " << method << ": " << outcome.error();
    EXPECT_EQ(readFile(in(f.plugins, "Vexto/big.bin")), big) << "method " << method;
    EXPECT_EQ(readFile(in(f.plugins, "Vexto.rb")), "small") << "method " << method;
  }
}

TEST(InstallPackage, DamagedDataLeavesThePluginsFolderAsItWas) {
  struct Case {
    const char* what;
    ZipEntrySpec bad;
    std::string cause;  // empty: any reader text
  };
  auto badCrc = [](std::uint16_t method, std::string data) {
    ZipEntrySpec e = zipFile("Vexto/b.rb", std::move(data), method);
    e.badCrc = true;
    return e;
  };
  ZipEntrySpec corrupt = zipFile("Vexto/b.rb", std::string(50000, 'q'), 8);
  corrupt.corruptData = true;
  const std::string crc = "安装包内 Vexto/b.rb 的数据已损坏（校验和不符）";
  const Case cases[] = {
      {"stored, bad CRC", badCrc(0, "stored data"), crc},
      {"Deflate, bad CRC", badCrc(8, std::string(30000, 'd')), crc},
      {"Deflate, data damaged", corrupt, ""},
  };
  for (const Case& c : cases) {
    MemoryFixture f;
    f.write(in(f.plugins, "Vexto/old.rb"), "old");
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
    const auto before = f.snapshot(f.plugins);
    f.zip(f.package, {zipFile("Vexto.rb", "entry"), c.bad, zipFile("Vexto/c.rb", "c")});
    const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
    ASSERT_FALSE(outcome.ok()) << c.what;
    if (!c.cause.empty()) {
      EXPECT_EQ(outcome.error(), c.cause) << c.what;
    } else {
      EXPECT_EQ(outcome.error().rfind("安装包损坏：invalid Zip archive: ", 0), 0u)
          << c.what << ": " << outcome.error();
    }
    EXPECT_EQ(f.snapshot(f.plugins), before) << c.what;
  }
}

TEST(InstallPackage, RefusedPackageChangesNothing) {
  MemoryFixture f;
  f.write(in(f.plugins, "Vexto/old.rb"), "old");
  const fs::path missing = in(f.temp, "not/yet/Plugins");
  f.zip(f.package, {zipFile("Vexto.rb"), zipFile("../evil.rb")});
  for (const fs::path& plugins : {f.plugins, missing}) {
    const auto outcome = installPackage(f.system, f.threads, f.package, plugins, std::nullopt);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "安装包内含非法路径：../evil.rb");
  }
  EXPECT_EQ(f.read(in(f.plugins, "Vexto/old.rb")), "old");
  EXPECT_FALSE(f.exists(in(f.temp, "not")));
  EXPECT_FALSE(f.exists(in(f.temp, "evil.rb")));
}

TEST(InstallPackage, TooLongPathMakesNoFolder) {
  MemoryFixture f;
  const std::string longName(240, 'n');
  f.zip(f.package, {zipFile("Vexto.rb"), zipFile("Vexto/" + longName + ".rb")});
  const fs::path plugins = in(f.temp, "new/Plugins");
  const auto outcome = installPackage(f.system, f.threads, f.package, plugins, std::nullopt);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().rfind(
                "插件目录路径太长，装进去会超出 Windows 260 字符限制。\n插件目录：" + text(plugins), 0),
            0u)
      << outcome.error();
  EXPECT_EQ(f.system.targetKind(in(f.temp, "new")), platform::PathKind::Missing);
}

TEST(InstallPackage, FileSystemFailuresNameTheirPath) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>>
        before;  // files in the Plugins folder; "/" ending: directory
    std::vector<ZipEntrySpec> entries;
    std::string pluginsSuffix;  // appended to the Plugins folder to make the folder passed in
    std::string messageStart;   // with {P} for the Plugins folder text and {S} for its separator
    std::string messageEnd;
  };
  const Case cases[] = {
      {"Plugins folder below a file",
       {{"blocker", "file"}},
       {zipFile("Vexto.rb")},
       "{S}blocker{S}Plugins",
       "无法创建插件目录 {P}{S}blocker{S}Plugins：",
       ""},
  };
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  for (const Case& c : cases) {
    MemoryFixture f;
    f.system.makeDirectory(f.plugins);
    for (const auto& [path, content] : c.before) {
      if (path.back() == '/')
        f.system.makeDirectory(in(f.plugins, path));
      else
        f.write(in(f.plugins, path), content);
    }
    f.zip(f.package, c.entries);
    auto expand = [&](std::string s) {
      for (std::size_t at; (at = s.find("{P}")) != std::string::npos;) s.replace(at, 3, text(f.plugins));
      for (std::size_t at; (at = s.find("{S}")) != std::string::npos;) s.replace(at, 3, sep);
      return s;
    };
    const fs::path plugins = platform::pathFromText(expand("{P}" + c.pluginsSuffix));
    const auto outcome = installPackage(f.system, f.threads, f.package, plugins, std::nullopt);
    ASSERT_FALSE(outcome.ok()) << c.what;
    const std::string start = expand(c.messageStart);
    EXPECT_EQ(outcome.error().rfind(start, 0), 0u) << c.what << ":\n"
                                                   << outcome.error() << "\nexpected start:\n"
                                                   << start;
    EXPECT_TRUE(outcome.error().ends_with(c.messageEnd)) << c.what << ": " << outcome.error();
    EXPECT_NE(outcome.error().find(" (os error "), std::string::npos) << c.what;
  }
}

// The staged path of an entry: where the installation writes it before it is renamed into place.
fs::path staged(const fs::path& plugins, std::string_view relative) {
  return platform::joinPath(platform::joinPath(plugins, STAGE_NAME), relative);
}

// Faults met half-way, injected through the fake platform: each reaches the message exactly as the system
// words it, naming the entry's own path (never where it was staged), and the Plugins folder is left byte for
// byte as it was.
TEST(InstallPackage, InjectedFileSystemFaultsLeaveThePluginsFolderAsItWas) {
  using Op = testing::FileFaults::FileOp;
  using platform::FileFault;
  struct Case {
    const char* what;
    std::function<void(testing::MemoryFileSystem&, const MemoryFixture&)> inject;
    std::string messageStart;  // {P}: the Plugins folder
    FileFault fault;
    std::string messageEnd;
  };
  const Case cases[] = {
      {"the disk fills up inside a file",
       [](testing::MemoryFileSystem& fake, const MemoryFixture&) { fake.diskFullAfterBytes = 1000; },
       "写入 {P}/Vexto/core.rb 失败：", FileFault::DiskFull, ""},
      {"a folder that cannot be made",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::CreateDirectories, staged(f.plugins, "Vexto/lib"), FileFault::AccessDenied);
       },
       "无法创建目录 {P}/Vexto/lib/：", FileFault::AccessDenied, ""},
      {"the old version cannot be moved aside",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::Rename, in(f.plugins, "Vexto"), FileFault::InUse);
       },
       "无法删除旧版本目录 {P}/Vexto：", FileFault::InUse, "\n请确认 SketchUp 已完全退出。"},
      {"the old entry file held open, after the folder was swapped",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::Rename, in(f.plugins, "Vexto.rb"), FileFault::InUse);
       },
       "无法删除旧入口文件 {P}/Vexto.rb：", FileFault::InUse, ""},
      {"another top-level name held open",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::Rename, in(f.plugins, "VextoHelper.rb"), FileFault::InUse);
       },
       "无法写入 {P}/VextoHelper.rb：", FileFault::InUse, ""},
      {"the new folder cannot be moved in",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::Rename, staged(f.plugins, "Vexto"), FileFault::AccessDenied);
       },
       "无法创建目录 {P}/Vexto：", FileFault::AccessDenied, ""},
      {"the new entry file cannot be moved in",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::Rename, staged(f.plugins, "Vexto.rb"), FileFault::AccessDenied);
       },
       "无法写入 {P}/Vexto.rb：", FileFault::AccessDenied, ""},
      {"the journal cannot be written",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::OpenForWriting, in(f.plugins, JOURNAL_NAME), FileFault::DiskFull);
       },
       "无法写入 {P}：", FileFault::DiskFull, ""},
      {"the staged files cannot be flushed",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::FlushTree, platform::joinPath(f.plugins, STAGE_NAME), FileFault::DiskFull);
       },
       "无法写入 {P}：", FileFault::DiskFull, ""},
      {"the package cannot be opened",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::OpenForReading, f.package, FileFault::AccessDenied);
       },
       "无法打开安装包：", FileFault::AccessDenied, ""},
      {"a file that cannot be made",
       [](testing::MemoryFileSystem& fake, const MemoryFixture& f) {
         fake.injectFault(Op::OpenForWriting, staged(f.plugins, "Vexto.rb"), FileFault::InUse);
       },
       "无法写入 {P}/Vexto.rb：", FileFault::InUse, ""},
  };
  for (const Case& c : cases) {
    MemoryFixture f;
    f.write(in(f.plugins, "Vexto/old.rb"), "old");
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
    f.write(in(f.plugins, "VextoHelper.rb"), "old helper");
    f.write(in(f.plugins, "other.rb"), "someone else's");
    const auto before = f.snapshot(f.plugins);
    f.zip(f.package, {zipFile("Vexto.rb", std::string(600, 'e')), zipDir("Vexto/lib/"),
                      zipFile("Vexto/core.rb", std::string(3000, 'c'), 8), zipFile("Vexto/lib/a.rb"),
                      zipFile("VextoHelper.rb", "new helper")});
    c.inject(f.system, f);
    const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
    ASSERT_FALSE(outcome.ok()) << c.what;
    std::string start = c.messageStart;
    // The Plugins folder is joined with the system's separator; the entry names keep theirs.
    if (const std::size_t at = start.find("{P}/"); at != std::string::npos)
      start.replace(at, 4, text(platform::joinPath(f.plugins, "")));
    if (const std::size_t at = start.find("{P}"); at != std::string::npos)
      start.replace(at, 3, text(f.plugins));
    EXPECT_EQ(outcome.error(), start + platform::errorText(platform::fileFaultError(c.fault)) + c.messageEnd)
        << c.what;
    EXPECT_EQ(f.snapshot(f.plugins), before) << c.what;
  }
}

using Snapshot = std::map<std::string, std::string>;

// The part of a snapshot at name and below it.
Snapshot within(const Snapshot& state, std::string_view name) {
  Snapshot part;
  for (const auto& [path, what] : state)
    if (path == name || path.starts_with(std::string(name) + "/")) part[path] = what;
  return part;
}

// A process that dies at any point of an upgrade (simulated: after n changes to the disk nothing more
// happens) leaves each of Vexto and Vexto.rb absent or complete, old or new, and the next run first brings
// the folder back to the complete old or the complete new version with nothing left over.
TEST(InstallPackage, DyingAtAnyPointLeavesOneCompleteVersion) {
  const auto oldRbz = [](const MemoryFixture& f) { return in(f.temp, "old.rbz"); };
  // Each instant starts from a model of its own: the two packages, then the old version installed cleanly.
  const auto installOld = [&](MemoryFixture& f) {
    f.zip(oldRbz(f), {zipFile("Vexto.rb", "old entry"), zipDir("Vexto/"), zipFile("Vexto/a.rb", "old a"),
                      zipFile("Vexto/old.rb", "gone later"), zipFile("VextoHelper/h.rb", "old helper")});
    f.zip(f.package,
          {zipFile("Vexto.rb", "new entry"), zipDir("Vexto/lib/"),
           zipFile("Vexto/a.rb", std::string(20000, 'a'), 8), zipFile("Vexto/lib/b.rb", "new b"),
           zipFile("VextoHelper/h.rb", "new helper"), zipFile("readme.txt", "new top-level file")});
    f.write(in(f.plugins, "other.rb"), "someone else's");
    return installPackage(f.system, f.threads, oldRbz(f), f.plugins, std::nullopt).ok();
  };
  // The two complete states, each made by a clean installation.
  Snapshot oldState, newState;
  {
    MemoryFixture f;
    ASSERT_TRUE(installOld(f));
    oldState = f.snapshot(f.plugins);
    ASSERT_TRUE(installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt).ok());
    newState = f.snapshot(f.plugins);
  }
  ASSERT_NE(oldState, newState);

  std::uint64_t instants = 0, sawOld = 0, sawNew = 0;
  for (std::uint64_t n = 0;; ++n) {
    MemoryFixture f;
    ASSERT_TRUE(installOld(f));
    ASSERT_EQ(f.snapshot(f.plugins), oldState);
    testing::MemoryFileSystem& dying = f.system;
    dying.changes = 0;
    dying.dieAfterChanges = n;
    const bool succeeded = installPackage(dying, f.threads, f.package, f.plugins, std::nullopt).ok();
    dying.dieAfterChanges.reset();
    // Every change it wanted was made: the run was never cut.
    const bool finished = dying.changes < n;
    if (finished) {
      EXPECT_TRUE(succeeded);
    }
    ++instants;
    const Snapshot cut = f.snapshot(f.plugins);
    for (const std::string_view name : {"Vexto", "Vexto.rb"}) {
      const Snapshot part = within(cut, name);
      EXPECT_TRUE(part.empty() || part == within(oldState, name) || part == within(newState, name))
          << "after " << n << " changes: " << name;
    }
    ASSERT_TRUE(recoverInterruptedInstall(f.system, f.threads, f.plugins).ok()) << n;
    const Snapshot recovered = f.snapshot(f.plugins);
    EXPECT_TRUE(recovered == oldState || recovered == newState) << "after " << n << " changes";
    EXPECT_EQ(f.system.openFiles(), 0) << "after " << n << " changes";
    sawOld += recovered == oldState;
    sawNew += recovered == newState;
    if (finished) break;
    ASSERT_LT(n, 1000u) << "the installation never finished";
  }
  // The cut came both before and after the point of no return.
  EXPECT_GT(sawOld, 0u);
  EXPECT_GT(sawNew, 0u);
  std::cout << "[ figures  ] cut after each of " << instants << " changes: " << sawOld
            << " recovered to the old version, " << sawNew << " to the new one\n";
}

TEST(RemovePreviousVersion, DyingAtAnyPointRemovesBothOrNeither) {
  MemoryFixture f;
  f.zip(f.package, {zipFile("Vexto.rb", "entry"), zipFile("Vexto/a.rb", "a"), zipFile("Vexto/b/c.rb")});
  f.write(in(f.plugins, "other.rb"), "someone else's");
  const Snapshot removed = {{"other.rb", "file:someone else's"}};
  for (std::uint64_t n = 0;; ++n) {
    ASSERT_TRUE(installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt).ok());
    const Snapshot installed = f.snapshot(f.plugins);
    testing::MemoryFileSystem& dying = f.system;
    dying.changes = 0;
    dying.dieAfterChanges = n;
    const bool succeeded = removePreviousVersion(dying, f.threads, f.plugins).ok();
    dying.dieAfterChanges.reset();
    const bool finished = dying.changes < n;
    if (finished) {
      EXPECT_TRUE(succeeded);
    }
    ASSERT_TRUE(recoverInterruptedInstall(f.system, f.threads, f.plugins).ok()) << n;
    const Snapshot recovered = f.snapshot(f.plugins);
    EXPECT_TRUE(recovered == installed || recovered == removed) << "after " << n << " changes";
    if (finished) {
      EXPECT_EQ(recovered, removed);
      break;
    }
    ASSERT_LT(n, 1000u);
  }
}

// Who is at path, as a journal records it.
std::string idText(platform::FileSystem& files, const fs::path& path) {
  const auto id = files.fileId(path);
  if (!id) return "-";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%llx:%llx", static_cast<unsigned long long>(id->volume),
                static_cast<unsigned long long>(id->index));
  return buffer;
}

// A journal's text with each @relative path@ replaced by who is at that path below plugins.
std::string withIds(platform::FileSystem& files, const fs::path& plugins, std::string journal) {
  for (std::size_t at; (at = journal.find('@')) != std::string::npos;) {
    const std::size_t end = journal.find('@', at + 1);
    journal.replace(at, end - at + 1, idText(files, in(plugins, journal.substr(at + 1, end - at - 1))));
  }
  return journal;
}

// What an interrupted run can leave in the Plugins folder, and what the next run makes of it.
TEST(RecoverInterruptedInstall, FinishesOrUndoesWhatTheJournalSays) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> left;  // relative path, content; "/" ending: a folder
    Snapshot after;
  };
  const Snapshot oldVersion = {{"Vexto", "dir"}, {"Vexto/a.rb", "file:old"}, {"Vexto.rb", "file:old entry"}};
  // @name@ stands for who is at that path now (the id the run recorded for what it moved in).
  const std::string journal = "vexto-journal 2\non\t@Vexto@\tVexto\non\t@Vexto.rb@\tVexto.rb\nend\n";
  const std::string stagedJournal =
      "vexto-journal 2\non\t@.vxs/Vexto@\tVexto\non\t@.vxs/Vexto.rb@\tVexto.rb\nend\n";
  const Case cases[] = {
      {"cut off while writing the stage",
       {{".vxs/Vexto/a.rb", "new"}, {"Vexto/a.rb", "old"}, {"Vexto.rb", "old entry"}},
       oldVersion},
      {"cut off while writing the journal",
       {{".vxs/Vexto/a.rb", "new"},
        {".vxs/Vexto.rb", "new entry"},
        {".vxb/", ""},
        {".vxj", "vexto-journal 2\non\t@.vxs/Vexto@\tVexto\n"},
        {"Vexto/a.rb", "old"},
        {"Vexto.rb", "old entry"}},
       oldVersion},
      {"cut off between moving the old folder aside and the new one in",
       {{".vxs/Vexto/a.rb", "new"},
        {".vxs/Vexto.rb", "new entry"},
        {".vxb/Vexto/a.rb", "old"},
        {".vxj", stagedJournal},
        {"Vexto.rb", "old entry"}},
       oldVersion},
      {"cut off with the old folder in a later backup, an earlier one still held",
       {{".vxs/Vexto.rb", "new entry"},
        {".vxb/Vexto/ext.so", "older"},
        {".vxb1/Vexto/a.rb", "old"},
        {".vxj", "vexto-journal 3\nbackup\t.vxb1\non\t@Vexto@\tVexto\non\t@.vxs/Vexto.rb@\tVexto.rb\nend\n"},
        {"Vexto/a.rb", "new"},
        {"Vexto.rb", "old entry"}},
       oldVersion},
      {"cut off with the new folder in and the old entry file still there",
       {{".vxs/Vexto.rb", "new entry"},
        {".vxb/Vexto/a.rb", "old"},
        {".vxj", "vexto-journal 2\non\t@Vexto@\tVexto\non\t@.vxs/Vexto.rb@\tVexto.rb\nend\n"},
        {"Vexto/a.rb", "new"},
        {"Vexto.rb", "old entry"}},
       oldVersion},
      {"cut off with a new name in that had no old one",
       {{".vxs/Vexto.rb", "new entry"},
        {".vxb/Vexto/a.rb", "old"},
        {".vxj",
         "vexto-journal "
         "2\non\t@Vexto@\tVexto\n-n\t@extra.txt@\textra.txt\non\t@.vxs/Vexto.rb@\tVexto.rb\nend\n"},
        {"Vexto/a.rb", "new"},
        {"extra.txt", "new extra"},
        {"Vexto.rb", "old entry"}},
       oldVersion},
      {"cut off with files written into another plugin's folder",
       {{".vxs/Vexto.rb", "new entry"},
        {".vxs/other/", ""},
        {".vxb/Vexto/a.rb", "old"},
        {".vxb/other/lib/same.rb", "old same"},
        {".vxj",
         "vexto-journal "
         "2\non\t@Vexto@\tVexto\non\t@other/lib/same.rb@\tother/lib/same.rb\n-n\t@other/added.rb@\t"
         "other/added.rb\non\t@.vxs/Vexto.rb@\tVexto.rb\nend\n"},
        {"Vexto/a.rb", "new"},
        {"other/keep.txt", "kept"},
        {"other/added.rb", "added"},
        {"other/lib/same.rb", "new same"},
        {"Vexto.rb", "old entry"}},
       {{"Vexto", "dir"},
        {"Vexto/a.rb", "file:old"},
        {"Vexto.rb", "file:old entry"},
        {"other", "dir"},
        {"other/keep.txt", "file:kept"},
        {"other/lib", "dir"},
        {"other/lib/same.rb", "file:old same"}}},
      {"cut off after the commit, before the clearing up",
       {{".vxb/Vexto/a.rb", "old"},
        {".vxb/Vexto.rb", "old entry"},
        {".vxc", journal},
        {"Vexto/a.rb", "new"},
        {"Vexto.rb", "new entry"}},
       {{"Vexto", "dir"}, {"Vexto/a.rb", "file:new"}, {"Vexto.rb", "file:new entry"}}},
      {"a journal that names something outside is not followed",
       {{".vxb/x/a.rb", "old"},
        {".vxj", "vexto-journal 2\no-\t-\t../x\nend\n"},
        {"Vexto/a.rb", "old"},
        {"Vexto.rb", "old entry"}},
       oldVersion},
  };
  for (const Case& c : cases) {
    MemoryFixture f;
    f.system.makeDirectory(f.plugins);
    for (const auto& [path, content] : c.left) {
      if (path.back() == '/')
        f.system.makeDirectory(in(f.plugins, path));
      else if (path != ".vxj" && path != ".vxc")
        f.write(in(f.plugins, path), content);
    }
    // The journals last: they name who the other items are.
    for (const auto& [path, content] : c.left)
      if (path == ".vxj" || path == ".vxc")
        f.write(in(f.plugins, path), withIds(f.system, f.plugins, content));
    ASSERT_TRUE(recoverInterruptedInstall(f.system, f.threads, f.plugins).ok()) << c.what;
    EXPECT_EQ(f.snapshot(f.plugins), c.after) << c.what;
    EXPECT_FALSE(f.exists(in(f.temp, "x"))) << c.what;
  }
}

// A journal is obeyed only when this user wrote it: in a folder where others may add files but not take away
// what is there (an all-users Plugins folder), a journal they plant naming another plugin by who it is
// would otherwise have this run take that plugin away.
TEST(RecoverInterruptedInstall, AJournalOfAnotherUserIsALeftover) {
  for (const bool planted : {true, false}) {
    MemoryFixture f;
    f.write(in(f.plugins, "Vexto/a.rb"), "a");
    f.write(in(f.plugins, "Vexto.rb"), "entry");
    f.write(in(f.plugins, "other_plugin/keep.rb"), "someone else's");
    f.system.makeDirectory(in(f.plugins, ".vxs"));
    f.write(in(f.plugins, ".vxj"),
            withIds(f.system, f.plugins, "vexto-journal 2\n-n\t@other_plugin@\tother_plugin\nend\n"));
    if (planted) f.system.giveToAnotherUser(in(f.plugins, ".vxj"));
    ASSERT_TRUE(recoverInterruptedInstall(f.system, f.threads, f.plugins).ok()) << planted;
    // This user's own journal is obeyed: what it moved in goes back out.
    EXPECT_EQ(f.exists(in(f.plugins, "other_plugin/keep.rb")), planted);
    EXPECT_EQ(f.tree(f.plugins).count(".vxj"), 0u) << planted;
  }
}

// A link put at the stage or the backup after the recovery has cleared them (by someone who can write in the
// Plugins folder) is taken away as itself: nothing is written or moved through it.
TEST(InstallPackage, AWorkFolderLinkPlantedAfterTheRecoveryIsNeverFollowed) {
  for (const std::string_view work : {STAGE_NAME, BACKUP_NAME}) {
    MemoryFixture f;
    f.write(in(f.plugins, "Vexto/old.rb"), "old");
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
    f.system.makeDirectory(in(f.temp, "outside"));
    f.zip(f.package, {zipFile("Vexto.rb", "entry"), zipFile("Vexto/new.rb", "new")});
    bool planted = false;
    f.system.beforeOperation = [&](testing::FileFaults::FileOp op, const std::string& path) {
      if (planted || op != testing::FileFaults::FileOp::CreateDirectories ||
          path != text(in(f.plugins, work)))
        return;
      planted = true;
      f.system.makeLink(in(f.plugins, work), in(f.temp, "outside"));
    };
    const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
    ASSERT_TRUE(outcome.ok()) << work << ": " << outcome.error();
    EXPECT_TRUE(planted) << work;
    EXPECT_EQ(f.tree(in(f.temp, "outside")), std::set<std::string>{}) << work;
    EXPECT_EQ(f.tree(f.plugins), (std::set<std::string>{"Vexto/", "Vexto/new.rb", "Vexto.rb"})) << work;
  }
}

// A backup that cannot be deleted (a file in it still held for good) does not make a finished installation
// fail, nor any later run: they keep their own backups under other names, and the first run after the holder
// has let go clears it quietly.
TEST(InstallPackage, BackupThatCannotBeDeletedNeverBlocksALaterRun) {
  MemoryFixture f;
  f.write(in(f.plugins, "Vexto/lib/ext.so"), "old native");
  f.zip(f.package, {zipFile("Vexto.rb", "new entry"), zipFile("Vexto/new.rb", "new")});
  // Held once the check before the swap has passed: SketchUp, started meanwhile, loaded it.
  std::shared_ptr<void> holder;
  bool loaded = false;
  f.system.beforeOperation = [&](testing::FileFaults::FileOp op, const std::string& path) {
    if (loaded || op != testing::FileFaults::FileOp::RemoveDirectoryTree ||
        path != text(in(f.plugins, BACKUP_NAME)))
      return;
    holder = f.system.holdOpen(in(f.plugins, ".vxb/Vexto/lib/ext.so"));
    loaded = true;
  };
  ASSERT_TRUE(installPackage(f.system, f.threads, f.package, f.plugins, "1.0").ok());
  const std::set<std::string> installed = {"Vexto/", "Vexto/new.rb", "Vexto.rb"};
  const std::set<std::string> held = {".vxb/", ".vxb/Vexto/", ".vxb/Vexto/lib/", ".vxb/Vexto/lib/ext.so"};
  std::set<std::string> expected = installed;
  expected.insert(held.begin(), held.end());
  EXPECT_EQ(f.tree(f.plugins), expected);
  for (int run = 0; run < 2; ++run) {
    const auto again = installPackage(f.system, f.threads, f.package, f.plugins, "1.0");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(f.tree(f.plugins), expected) << run;
  }
  const auto removed = removePreviousVersion(f.system, f.threads, f.plugins);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(f.tree(f.plugins), held);
  holder.reset();
  ASSERT_TRUE(installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt).ok());
  EXPECT_EQ(f.tree(f.plugins), installed);
}

// Another program holding a file for a moment (a virus scanner opening each new file) at any one file
// operation of an upgrade or an uninstallation: the run waits it out on its clock and ends exactly as it
// would have without it.
TEST(HeldFiles, AHoldThatPassesEndsAsWithoutIt) {
  const auto setUp = [](MemoryFixture& f) {
    f.zip(f.package,
          {zipFile("Vexto.rb", "new entry"), zipDir("Vexto/lib/"), zipFile("Vexto/lib/b.rb", "new")});
    f.write(in(f.plugins, "Vexto/old.rb"), "old");
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
    f.write(in(f.plugins, "other.rb"), "someone else's");
  };
  const std::vector<std::pair<const char*, std::function<bool(MemoryFixture&)>>> runs = {
      {"upgrade",
       [](MemoryFixture& f) {
         return installPackage(f.system, f.threads, f.package, f.plugins, "1.0").ok();
       }},
      {"uninstall",
       [](MemoryFixture& f) { return removePreviousVersion(f.system, f.threads, f.plugins).ok(); }},
  };
  for (const auto& [what, run] : runs) {
    MemoryFixture clean;
    setUp(clean);
    const std::uint64_t start = clean.system.operations();
    ASSERT_TRUE(run(clean)) << what;
    const std::uint64_t count = clean.system.operations() - start;
    const Snapshot expected = clean.snapshot(clean.plugins);
    for (std::uint64_t n = 0; n < count; ++n) {
      MemoryFixture f;
      setUp(f);
      f.system.passingHold = testing::FileFaults::PassingHold{f.system.operations() + n, 4};
      EXPECT_TRUE(run(f)) << what << ", held at operation " << n;
      EXPECT_EQ(f.snapshot(f.plugins), expected) << what << ", held at operation " << n;
      EXPECT_FALSE(f.threads.sleeps().empty()) << what << ", held at operation " << n;
    }
  }
}

// A hold that outlasts the run's patience at any one operation: the run ends in the complete old version,
// or, when it could not put things back, says so and leaves the journal, with which the next run, once the
// holder has let go, ends in one complete version.
TEST(HeldFiles, AHoldThatLastsEndsInOneVersionOrAJournalTheNextRunCompletes) {
  const auto setUp = [](MemoryFixture& f) {
    f.zip(f.package, {zipFile("Vexto.rb", "new entry"), zipFile("Vexto/new.rb", "new")});
    f.write(in(f.plugins, "Vexto/old.rb"), "old");
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
  };
  MemoryFixture clean;
  setUp(clean);
  const Snapshot oldState = clean.snapshot(clean.plugins);
  const std::uint64_t start = clean.system.operations();
  ASSERT_TRUE(installPackage(clean.system, clean.threads, clean.package, clean.plugins, "1.0").ok());
  const std::uint64_t count = clean.system.operations() - start;
  const Snapshot newState = clean.snapshot(clean.plugins);

  int unfinished = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    MemoryFixture f;
    setUp(f);
    f.system.passingHold = testing::FileFaults::PassingHold{f.system.operations() + n, 1 << 30};
    const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, "1.0");
    const Snapshot after = f.snapshot(f.plugins);
    if (outcome.ok()) {
      EXPECT_EQ(within(after, "Vexto"), within(newState, "Vexto")) << n;
      EXPECT_EQ(within(after, "Vexto.rb"), within(newState, "Vexto.rb")) << n;
    } else if (after.count(std::string(JOURNAL_NAME)) != 0) {
      ++unfinished;
      EXPECT_TRUE(outcome.error().starts_with("Vexto 的更换未完成：")) << n << ": " << outcome.error();
    } else {
      // Only a work folder that could not be cleared may be left beside the old version.
      EXPECT_EQ(within(after, "Vexto"), within(oldState, "Vexto")) << n << ": " << outcome.error();
      EXPECT_EQ(within(after, "Vexto.rb"), within(oldState, "Vexto.rb")) << n << ": " << outcome.error();
    }
    f.system.endHolds();
    ASSERT_TRUE(recoverInterruptedInstall(f.system, f.threads, f.plugins).ok()) << n;
    const Snapshot recovered = f.snapshot(f.plugins);
    EXPECT_TRUE(recovered == oldState || recovered == newState) << "held at operation " << n;
  }
  EXPECT_GT(unfinished, 0) << "no hold kept the roll-back from putting things back";
}

// A file that another program keeps open (SketchUp with a native extension loaded) is found before anything
// changes, as Windows would refuse to move its folder.
TEST(HeldFiles, AFileHeldForGoodIsFoundBeforeAnyChange) {
  for (const std::string_view held : {"Vexto/lib/ext.so", "Vexto.rb"}) {
    MemoryFixture f;
    f.zip(f.package, {zipFile("Vexto.rb", "new entry"), zipFile("Vexto/new.rb", "new")});
    f.write(in(f.plugins, "Vexto/lib/ext.so"), "native");
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
    const Snapshot before = f.snapshot(f.plugins);
    // As the user reads it: below the Plugins folder, in the system's spelling.
    const std::string shown = text(fs::path(held).make_preferred());
    {
      const auto holder = f.system.holdOpen(in(f.plugins, held), "SketchUp", 1234);
      const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, "1.0");
      ASSERT_FALSE(outcome.ok()) << held;
      EXPECT_EQ(outcome.error(), "SketchUp（进程 1234）正在使用 " + shown + "，请先退出 SketchUp 再安装。");
      EXPECT_EQ(f.snapshot(f.plugins), before) << held;
    }
    // Where the system cannot say who holds it, the file alone.
    const auto holder = f.system.holdOpen(in(f.plugins, held));
    const auto removed = removePreviousVersion(f.system, f.threads, f.plugins);
    ASSERT_FALSE(removed.ok()) << held;
    EXPECT_EQ(removed.error(), shown + " 正被其他程序使用，请先退出 SketchUp 再卸载。");
    EXPECT_EQ(f.snapshot(f.plugins), before) << held;
  }
}

// Uninstalled means gone: an old version that could not be cleared from the backup is reported, and the next
// run clears it.
TEST(HeldFiles, AnUninstallWhoseBackupStaysIsNotASuccess) {
  using Op = testing::FileFaults::FileOp;
  MemoryFixture f;
  f.write(in(f.plugins, "Vexto/old.rb"), "old");
  f.write(in(f.plugins, "Vexto.rb"), "old entry");
  f.system.injectFault(Op::RemoveDirectoryTree, in(f.plugins, BACKUP_NAME), platform::FileFault::InUse);
  const auto removed = removePreviousVersion(f.system, f.threads, f.plugins);
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(removed.error().starts_with("无法删除旧版本目录 " + text(in(f.plugins, BACKUP_NAME)) + "："))
      << removed.error();
  EXPECT_FALSE(f.exists(in(f.plugins, "Vexto")));
  EXPECT_FALSE(f.exists(in(f.plugins, "Vexto.rb")));
  f.system.fileFaults.clear();
  ASSERT_TRUE(recoverInterruptedInstall(f.system, f.threads, f.plugins).ok());
  EXPECT_EQ(f.tree(f.plugins), std::set<std::string>{});
}

// Vexto and Vexto.rb are replaced whole; the package's other top-level names are another plugin's or shared
// folders: each file the package brings replaces its namesake, and nothing the package does not bring goes.
TEST(InstallPackage, OtherTopLevelNamesAreWrittenIntoWhatIsThere) {
  MemoryFixture f;
  f.write(in(f.plugins, "Vexto/old.rb"), "old");
  f.write(in(f.plugins, "Vexto.rb"), "old entry");
  f.write(in(f.plugins, "other_plugin/keep.txt"), "the user's");
  f.write(in(f.plugins, "other_plugin/lib/same.rb"), "old same");
  f.write(in(f.plugins, "other_plugin.rb"), "old other entry");
  f.write(in(f.plugins, "unrelated/x.rb"), "x");
  f.zip(f.package,
        {zipFile("Vexto.rb", "entry"), zipFile("Vexto/new.rb", "new"),
         zipFile("other_plugin/lib/same.rb", "new same"), zipFile("other_plugin/lib/added.rb", "added"),
         zipFile("other_plugin.rb", "other entry"), zipFile("__MACOSX/._Vexto.rb", "litter")});
  const Snapshot installed = {{"Vexto", "dir"},
                              {"Vexto/new.rb", "file:new"},
                              {"Vexto.rb", "file:entry"},
                              {"other_plugin", "dir"},
                              {"other_plugin/keep.txt", "file:the user's"},
                              {"other_plugin/lib", "dir"},
                              {"other_plugin/lib/added.rb", "file:added"},
                              {"other_plugin/lib/same.rb", "file:new same"},
                              {"other_plugin.rb", "file:other entry"},
                              {"unrelated", "dir"},
                              {"unrelated/x.rb", "file:x"}};
  const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(f.snapshot(f.plugins), installed);
  EXPECT_EQ(outcome->alsoWritten, (std::vector<std::string>{"other_plugin", "other_plugin.rb"}));

  // A failure at the last rename puts every file back as it was, and takes away what the package added.
  MemoryFixture g;
  for (const auto& [path, content] :
       std::vector<std::pair<std::string, std::string>>{{"Vexto/old.rb", "old"},
                                                        {"Vexto.rb", "old entry"},
                                                        {"other_plugin/keep.txt", "the user's"},
                                                        {"other_plugin/lib/same.rb", "old same"}})
    g.write(in(g.plugins, path), content);
  g.zip(g.package,
        {zipFile("Vexto.rb", "entry"), zipFile("Vexto/new.rb", "new"),
         zipFile("other_plugin/lib/same.rb", "new same"), zipFile("other_plugin/lib/added.rb", "added")});
  const Snapshot before = g.snapshot(g.plugins);
  g.system.injectFault(testing::FileFaults::FileOp::Rename, in(in(g.plugins, ".vxs"), "Vexto.rb"),
                       platform::FileFault::AccessDenied);
  ASSERT_FALSE(installPackage(g.system, g.threads, g.package, g.plugins, std::nullopt).ok());
  EXPECT_EQ(g.snapshot(g.plugins), before);
}

// A folder where the package has a file is refused before anything changes: replacing it would take away
// what the package does not bring. (A file or a link where the package has a folder is replaced: the link
// itself, never what it points to.)
TEST(InstallPackage, AFolderWhereThePackageHasAFileIsRefused) {
  for (const std::string& where : std::vector<std::string>{"Helper", "Helper/lib"}) {
    MemoryFixture f;
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
    f.write(in(f.plugins, where + "/x.rb"), "x");
    f.zip(f.package, {zipFile("Vexto.rb", "entry"), zipFile(where, "a file")});
    const Snapshot before = f.snapshot(f.plugins);
    const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
    ASSERT_FALSE(outcome.ok()) << where;
    const fs::path shown = where == "Helper" ? in(f.plugins, "Helper") : in(in(f.plugins, "Helper"), "lib");
    EXPECT_EQ(outcome.error(), "无法写入 " + text(shown) + "：此处已有同名文件夹，请先移走它再安装。");
    EXPECT_EQ(f.snapshot(f.plugins), before) << where;
  }
}

// Other spellings of the plugin's and the work names, which Windows, Wine and SketchUp take for the same: on
// a system that tells case apart (this memory one, as Linux) every spelling is replaced on installation and
// removed on uninstallation, and the package's own spelling of the plugin's names becomes the plugin's.
TEST(InstallPackage, EverySpellingOfThePluginsNamesIsReplacedAndRemoved) {
  MemoryFixture f;
  f.write(in(f.plugins, "vexto/old.rb"), "old");
  f.write(in(f.plugins, "VEXTO.RB"), "old entry");
  f.write(in(f.plugins, "Vexto.rb"), "older entry");
  f.write(in(f.plugins, "vextohelper.rb"), "old helper");
  f.write(in(f.plugins, ".VXS/stale.rb"), "a stage in another spelling");
  f.write(in(f.plugins, ".Vxj"), "a journal in another spelling");
  f.write(in(f.plugins, "other.rb"), "someone else's");
  f.zip(f.package, {zipFile("VEXTO.RB", "new entry"), zipFile("Vexto/new.rb", "new"),
                    zipFile("VextoHelper.rb", "new helper")});
  const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(f.snapshot(f.plugins), (Snapshot{{"Vexto", "dir"},
                                             {"Vexto/new.rb", "file:new"},
                                             {"Vexto.rb", "file:new entry"},
                                             {"VextoHelper.rb", "file:new helper"},
                                             {"other.rb", "file:someone else's"}}));
  f.write(in(f.plugins, "VEXTO/stray.rb"), "another spelling again");
  f.write(in(f.plugins, "vexto.rb"), "and again");
  ASSERT_TRUE(removePreviousVersion(f.system, f.threads, f.plugins).ok());
  EXPECT_EQ(f.tree(f.plugins), (std::set<std::string>{"VextoHelper.rb", "other.rb"}));
}

TEST(InstallPackage, DiskFullLeavesNothingBehind) {
  MemoryFixture f;
  f.write(in(f.plugins, "Vexto/old.rb"), "old");
  const auto before = f.snapshot(f.plugins);
  f.zip(f.package, {zipFile("Vexto.rb", std::string(600, 'e')),
                    zipFile("Vexto/core.rb", std::string(3000, 'c'), 8), zipFile("Vexto/later.rb")});
  testing::MemoryFileSystem& fake = f.system;
  fake.diskFullAfterBytes = 1000;
  ASSERT_FALSE(installPackage(fake, f.threads, f.package, f.plugins, std::nullopt).ok());
  EXPECT_EQ(fake.bytesWritten, 1000u);
  EXPECT_EQ(f.snapshot(f.plugins), before);
}

TEST(InstallPackage, RefusesAPackageLargerThanTheFreeSpace) {
  MemoryFixture f;
  f.write(in(f.plugins, "Vexto.rb"), "old");
  f.zip(f.package, {zipFile("Vexto.rb", std::string(3000, 'e'), 8), zipFile("Vexto/a.rb", "0123456789")});
  testing::MemoryFileSystem& fake = f.system;
  fake.freeBytes = 3009;
  const auto outcome = installPackage(fake, f.threads, f.package, f.plugins, std::nullopt);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "磁盘空间不足：安装需要 3 KB，" + text(f.plugins) + " 所在磁盘只剩 3 KB");
  EXPECT_EQ(f.tree(f.plugins), std::set<std::string>{"Vexto.rb"});
  fake.freeBytes = 3010;
  EXPECT_TRUE(installPackage(fake, f.threads, f.package, f.plugins, std::nullopt).ok());
}

// An entry whose data goes on past its declared size (libzip would inflate all of it) fails as damaged data
// as soon as it passes that size.
TEST(InstallPackage, NeverWritesMoreThanAnEntryDeclares) {
  MemoryFixture f;
  ZipEntrySpec inflating = zipFile("Vexto.rb", std::string(1000000, 'A'), 8);
  inflating.declaredSize = 1000;
  f.zip(f.package, {inflating});
  testing::MemoryFileSystem& fake = f.system;
  const auto outcome = installPackage(fake, f.threads, f.package, f.plugins, std::nullopt);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "安装包损坏：invalid Zip archive: Inconsistent archive");
  // Found while checking the data, before anything is written.
  EXPECT_EQ(fake.bytesWritten, 0u);
  EXPECT_TRUE(f.tree(f.plugins).empty());
}

TEST(ExtractPackage, EntryThatCannotBeOpenedStopsExtraction) {
  MemoryFixture f;
  ZipEntrySpec secret = zipFile("Vexto/secret.rb");
  secret.encrypted = true;
  f.zip(f.package, {zipFile("Vexto.rb", "v"), secret});
  auto archive = openPackage(f.system, f.package);
  ASSERT_TRUE(archive.ok()) << archive.error();
  f.system.makeDirectory(f.plugins);
  const auto count = extractPackage(f.system, *archive, f.plugins);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "解压失败：安装包已加密，无法安装");
  EXPECT_EQ(f.read(in(f.plugins, "Vexto.rb")), "v");
}

TEST(RemovePreviousVersion, RemovesOnlyVextoAndItsEntryFile) {
  MemoryFixture f;
  f.write(in(f.plugins, "Vexto/deep/er/x.rb"), "x");
  f.write(in(f.plugins, "Vexto.rb"), "e");
  f.write(in(f.plugins, "Vexto.rbz"), "kept");
  f.write(in(f.plugins, "vexto.txt"), "kept");
  ASSERT_TRUE(removePreviousVersion(f.system, f.threads, f.plugins).ok());
  EXPECT_EQ(f.tree(f.plugins), (std::set<std::string>{"Vexto.rbz", "vexto.txt"}));
  // Nothing there: nothing to do.
  EXPECT_TRUE(removePreviousVersion(f.system, f.threads, f.plugins).ok());
  const auto absent = removePreviousVersion(f.system, f.threads, in(f.temp, "absent"));
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(*absent);
  // A folder the system cannot reach is not one without Vexto.
  const fs::path unreachable = in(f.temp, "unreachable");
  f.system.injectFault(testing::FileFaults::FileOp::ListDirectory, unreachable,
                       platform::FileFault::AccessDenied);
  const auto refused = removePreviousVersion(f.system, f.threads, unreachable);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "无法访问 " + text(unreachable) + "：" +
                platform::errorText(platform::fileFaultError(platform::FileFault::AccessDenied)));
}

#ifdef _WIN32
TEST(RemovePreviousVersion, FileHeldOpenBySketchUpStopsTheUpgrade) {
  Fixture f;
  const fs::path held = in(f.plugins, "Vexto/lib/loaded.rb");
  writeFile(held, "in use");
  testing::writeZip(f.package, {zipFile("Vexto.rb")});
  // As a running SketchUp holds a loaded file: no sharing at all.
  const HANDLE handle = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt);
  CloseHandle(handle);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Vexto\\lib\\loaded.rb 正被其他程序使用，请先退出 SketchUp 再安装。");
  // Once it lets go, the same installation goes through.
  ASSERT_TRUE(installPackage(f.system, f.threads, f.package, f.plugins, std::nullopt).ok());
  EXPECT_FALSE(fs::exists(held));
}
#else
TEST(RemovePreviousVersion, LinkNamedVextoGoesWithoutItsTarget) {
  Fixture f;
  writeFile(f.temp / "elsewhere/precious.rb", "keep me");
  fs::create_directories(f.plugins);
  fs::create_directory_symlink(f.temp / "elsewhere", in(f.plugins, "Vexto"));
  ASSERT_TRUE(removePreviousVersion(f.system, f.threads, f.plugins).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(in(f.plugins, "Vexto"))));
  EXPECT_EQ(readFile(f.temp / "elsewhere/precious.rb"), "keep me");
}
#endif

std::string busyMessage(const fs::path& plugins) {
  return "另一个安装程序正在使用 " + text(plugins) + "，请稍后再试。";
}

// A folder another run holds: every operation asks again for a few seconds (at 100 ms steps, no more), then
// says so, having changed nothing.
TEST(PluginsDirLock, HeldByAnotherRunWaitsThenRefusesChangingNothing) {
  using namespace std::chrono_literals;
  const std::function<Status(MemoryFixture&)> operations[] = {
      [](MemoryFixture& f) -> Status {
        auto outcome = installPackage(f.system, f.threads, f.package, f.plugins, "1.0");
        if (!outcome) return std::move(outcome).takeError();
        return {};
      },
      [](MemoryFixture& f) -> Status {
        auto removed = removePreviousVersion(f.system, f.threads, f.plugins);
        if (!removed) return std::move(removed).takeError();
        return {};
      },
      [](MemoryFixture& f) { return recoverInterruptedInstall(f.system, f.threads, f.plugins); },
  };
  for (const auto& operation : operations) {
    MemoryFixture f;
    f.write(in(f.plugins, "Vexto/old.rb"), "old");
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
    // What a cut-off run left: the holder's to clear, not ours.
    f.write(in(f.plugins, ".vxs/Vexto.rb"), "its stage");
    f.zip(f.package, {zipFile("Vexto.rb", "new entry")});
    const auto before = f.snapshot(f.plugins);
    f.system.heldLocks.insert(text(in(f.plugins, LOCK_NAME)));
    const Status status = operation(f);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), busyMessage(f.plugins));
    EXPECT_EQ(status.errorKind(), ErrorKind::Locked);
    EXPECT_EQ(f.snapshot(f.plugins), before);
    EXPECT_EQ(f.system.lockAttempts, 51);
    EXPECT_EQ(f.threads.sleeps(), std::vector<std::chrono::milliseconds>(50, 100ms));

    // Let go while the second run waits: it goes ahead at its next try.
    // The same files, asked again by a run that has not waited yet.
    f.threads.forgetSleeps();
    f.threads.onSleep = [&f] {
      if (f.threads.sleeps().size() == 3) f.system.heldLocks.clear();
    };
    EXPECT_TRUE(operation(f).ok());
    EXPECT_EQ(f.threads.sleeps().size(), 3u);
    EXPECT_FALSE(f.exists(in(f.plugins, ".vxs")));
  }
}

// The real lock: one holder at a time, in one process as between processes, and nothing left once let go.
TEST(PluginsDirLock, OneHolderAtATimeAndNothingLeftBehind) {
  Fixture f;
  fs::create_directories(f.plugins);
  {
    auto first = lockPluginsDir(f.system, f.threads, f.plugins);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(fs::is_regular_file(in(f.plugins, LOCK_NAME)));
    testing::FakePlatform second;  // the real lock, without the real waiting
    const auto refused = lockPluginsDir(second, second, f.plugins);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), busyMessage(f.plugins));
    EXPECT_EQ(second.threads.sleeps().size(), 50u);
  }
  EXPECT_TRUE(fs::is_empty(f.plugins));
  testing::FakePlatform third;
  EXPECT_TRUE(lockPluginsDir(third, third, f.plugins).ok());
  EXPECT_TRUE(third.threads.sleeps().empty());
}

#ifndef _WIN32
// A run killed while it holds the lock never blocks the next: the system lets go with the process.
TEST(PluginsDirLock, AKilledHolderNeverBlocks) {
  Fixture f;
  fs::create_directories(f.plugins);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = lockPluginsDir(platform::systemPlatform(), platform::systemPlatform(), f.plugins);
    const char state = lock.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(state, 'y');
  testing::FakePlatform waiting;
  EXPECT_EQ(lockPluginsDir(waiting, waiting, f.plugins).ok(), false) << "the child holds it";
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  testing::FakePlatform next;
  const auto lock = lockPluginsDir(next, next, f.plugins);
  EXPECT_TRUE(lock.ok());
  EXPECT_TRUE(next.threads.sleeps().empty());
}
#endif

// A Plugins folder with an older Vexto and another vendor's plugin, and the state a clean installation of
// the test package or an uninstallation leaves.
template <class F>
struct NeighbourhoodOf {
  F f;
  fs::path elsewhere = in(f.temp, "elsewhere");
  Snapshot installed, uninstalled, elsewhereBefore;

  NeighbourhoodOf() {
    f.zip(f.package, {zipFile("Vexto.rb", "new entry"), zipFile("Vexto/a.rb", "new a")});
    f.write(in(elsewhere, "precious.rb"), "keep me");
    f.write(in(elsewhere, "sub/deep.rb"), "keep me too");
    f.write(in(f.temp, "precious-file.rb"), "keep this file");
    elsewhereBefore = f.snapshot(f.temp);
    installed = {
        {"Vexto", "dir"},    {"Vexto/a.rb", "file:new a"},           {"Vexto.rb", "file:new entry"},
        {"su_other", "dir"}, {"su_other/x.rb", "file:other vendor"}, {"su_other.rb", "file:other entry"}};
    uninstalled = {
        {"su_other", "dir"}, {"su_other/x.rb", "file:other vendor"}, {"su_other.rb", "file:other entry"}};
    f.write(in(f.plugins, "Vexto/old.rb"), "old");
    f.write(in(f.plugins, "Vexto.rb"), "old entry");
    f.write(in(f.plugins, "su_other/x.rb"), "other vendor");
    f.write(in(f.plugins, "su_other.rb"), "other entry");
  }
  // Everything outside the Plugins folder.
  Snapshot outside() {
    Snapshot all = f.snapshot(f.temp);
    std::erase_if(all, [](const auto& item) { return item.first.starts_with("Plugins"); });
    return all;
  }
};
using Neighbourhood = NeighbourhoodOf<Fixture>;

// What can sit at a name: each kind made at path, with somewhere to point a link to.
struct Planted {
  const char* what;
  std::function<void(const fs::path& at, const Neighbourhood& n)> make;
};

std::vector<Planted> plantedKinds() {
  std::vector<Planted> kinds = {
      {"garbage in a file", [](const fs::path& at, const Neighbourhood&) { writeFile(at, "\x01garbage\n"); }},
      {"an empty file", [](const fs::path& at, const Neighbourhood&) { writeFile(at, ""); }},
      {"a folder", [](const fs::path& at, const Neighbourhood&) { writeFile(in(at, "inside.rb"), "x"); }},
  };
#ifndef _WIN32
  kinds.push_back(
      {"a FIFO", [](const fs::path& at, const Neighbourhood&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }});
  kinds.push_back({"a link to a folder elsewhere", [](const fs::path& at, const Neighbourhood& n) {
                     fs::create_directory_symlink(n.elsewhere, at);
                   }});
  kinds.push_back({"a link to a file elsewhere", [](const fs::path& at, const Neighbourhood& n) {
                     fs::create_symlink(n.f.temp / "precious-file.rb", at);
                   }});
  kinds.push_back({"a link to nowhere", [](const fs::path& at, const Neighbourhood& n) {
                     fs::create_symlink(n.f.temp / "absent", at);
                   }});
#endif
  return kinds;
}

// Whatever sits at a work name that the installer did not make there is a leftover: taken away unread
// (a FIFO never hangs a run, a folder never blocks one), nothing it points to is touched, and both an
// installation and an uninstallation go through.
TEST(WorkNames, WhateverSitsThereIsALeftoverAndNothingElseIsReached) {
  for (const std::string_view name :
       {STAGE_NAME, BACKUP_NAME, JOURNAL_NAME, COMMITTED_JOURNAL_NAME, LOCK_NAME}) {
    for (const Planted& kind : plantedKinds()) {
      for (const bool install : {true, false}) {
        const std::string what =
            std::string(name) + " holding " + kind.what + (install ? ", install" : ", uninstall");
        Neighbourhood n;
        kind.make(in(n.f.plugins, name), n);
        bool ok = false;
        if (install) {
          const auto outcome =
              installPackage(n.f.system, n.f.threads, n.f.package, n.f.plugins, std::nullopt);
          ok = outcome.ok();
          EXPECT_TRUE(ok) << what << ": " << outcome.error();
        } else {
          const auto removed = removePreviousVersion(n.f.system, n.f.threads, n.f.plugins);
          ok = removed.ok() && *removed;
          EXPECT_TRUE(ok) << what << ": " << (removed.ok() ? "not removed" : removed.error());
        }
        EXPECT_EQ(snapshotOf(n.f.plugins), install ? n.installed : n.uninstalled) << what;
        EXPECT_EQ(n.outside(), n.elsewhereBefore) << what;
      }
    }
  }
}

// A journal that this installer did not write whole — naming another plugin, something outside, a work
// name, in an older format, damaged — is a leftover: nothing it names is moved, and the run goes through.
TEST(WorkNames, AJournalNamingWhatNoInstallationWritesIsIgnored) {
  const std::string journals[] = {
      "vexto-journal 2\n-n\t1:2\tsu_other\n-n\t1:3\tsu_other.rb\nend\n",  // someone else's, not who is there
      "vexto-journal 1\non\tsu_other\non\tsu_other.rb\nend\n",            // an older format
      "vexto-journal 2\n-n\t@su_other@\t../Plugins/su_other\nend\n",
      "vexto-journal 2\n-n\t@su_other@\tsu_other/x.rb\nend\n",
      "vexto-journal 2\no-\t-\t.vxb\nend\n",
      "vexto-journal 2\n-n\t@su_other@\tCON\nend\n",
      "vexto-journal 2\nxn\t@su_other@\tsu_other\nend\n",
      "vexto-journal 2\n-n\t-\tsu_other\nend\n",
      "vexto-journal 2\n-n\t@su_other@\tsu_other\n",  // cut off
      "\x89PNG\r\n\x1a\n",
      "",
  };
  for (const std::string& journal : journals) {
    for (const std::string_view name : {JOURNAL_NAME, COMMITTED_JOURNAL_NAME}) {
      for (const bool install : {true, false}) {
        NeighbourhoodOf<MemoryFixture> n;
        n.f.write(in(n.f.plugins, ".vxb/su_other.rb"), "a planted backup");
        n.f.write(in(n.f.plugins, name), withIds(n.f.system, n.f.plugins, journal));
        const std::string what = std::string(name) + ": " + journal;
        if (install) {
          const auto outcome =
              installPackage(n.f.system, n.f.threads, n.f.package, n.f.plugins, std::nullopt);
          EXPECT_TRUE(outcome.ok()) << what << outcome.error();
        } else {
          const auto removed = removePreviousVersion(n.f.system, n.f.threads, n.f.plugins);
          EXPECT_TRUE(removed.ok() && *removed) << what;
        }
        EXPECT_EQ(n.f.snapshot(n.f.plugins), install ? n.installed : n.uninstalled) << what;
      }
    }
  }
}

// A journal of ours whose item at a name is no longer the one it moved in (a user put another there after
// the crash): that one stays, and the old one is not forced over it.
TEST(RecoverInterruptedInstall, MovesBackOnlyWhatTheJournalRecorded) {
  MemoryFixture f;
  f.write(in(f.plugins, "Vexto/a.rb"), "put there by hand after the crash");
  f.write(in(f.plugins, "Vexto.rb"), "old entry");
  f.write(in(f.plugins, ".vxs/Vexto.rb"), "new entry");
  f.write(in(f.plugins, "elsewhere/x"), "x");
  // The id of a folder that is not the one at Vexto.
  f.write(in(f.plugins, ".vxj"),
          withIds(f.system, f.plugins,
                  "vexto-journal 2\n-n\t@elsewhere@\tVexto\non\t@.vxs/Vexto.rb@\tVexto.rb\nend\n"));
  ASSERT_TRUE(recoverInterruptedInstall(f.system, f.threads, f.plugins).ok());
  EXPECT_EQ(f.snapshot(f.plugins), (Snapshot{{"Vexto", "dir"},
                                             {"Vexto/a.rb", "file:put there by hand after the crash"},
                                             {"Vexto.rb", "file:old entry"},
                                             {"elsewhere", "dir"},
                                             {"elsewhere/x", "file:x"}}));
}

// Whatever an older installation (or a user) left at Vexto and Vexto.rb goes by its actual kind — a file
// named Vexto, a folder named Vexto.rb, a link (the link itself) — on installation and on uninstallation, so
// that nothing there can block later runs.
TEST(RemovePreviousVersion, TakesWhateverIsThereByItsKind) {
  std::vector<Planted> kinds = plantedKinds();
  for (const std::string_view name : {"Vexto", "Vexto.rb"}) {
    for (const Planted& kind : kinds) {
      for (const bool install : {true, false}) {
        const std::string what =
            std::string(name) + " being " + kind.what + (install ? ", install" : ", uninstall");
        Neighbourhood n;
        fs::remove_all(in(n.f.plugins, name));
        kind.make(in(n.f.plugins, name), n);
        if (install) {
          const auto outcome =
              installPackage(n.f.system, n.f.threads, n.f.package, n.f.plugins, std::nullopt);
          EXPECT_TRUE(outcome.ok()) << what << ": " << outcome.error();
          // And again over what it wrote.
          EXPECT_TRUE(installPackage(n.f.system, n.f.threads, n.f.package, n.f.plugins, std::nullopt).ok())
              << what;
        } else {
          const auto removed = removePreviousVersion(n.f.system, n.f.threads, n.f.plugins);
          EXPECT_TRUE(removed.ok() && *removed) << what;
        }
        EXPECT_EQ(snapshotOf(n.f.plugins), install ? n.installed : n.uninstalled) << what;
        EXPECT_EQ(n.outside(), n.elsewhereBefore) << what;
      }
    }
  }
}

}  // namespace
}  // namespace vexto::install
