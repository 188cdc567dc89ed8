#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fake_platform.h"
#include "test_support.h"
#ifdef _WIN32
#include "platform/windows_command_line.h"
#endif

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
  EXPECT_EQ(pathToText(fs::path("a\xFF"
                                "b")),
            "a\xEF\xBF\xBD"
            "b");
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

#ifndef _WIN32
// The temporary folder is asked from worker threads: a TMPDIR that names no folder falls back instead of
// throwing, which would end the program.
TEST(Environment, TemporaryDirectoryWithoutAnyOfItsVariables) {
  const testing::ScopedEnv noCache("XDG_CACHE_HOME", std::nullopt);
  const testing::ScopedEnv noHome("HOME", std::nullopt);
  const testing::ScopedEnv badTemp("TMPDIR", "/nonexistent/vexto-test");
  EXPECT_EQ(systemPlatform().temporaryDirectory(), fs::path("/tmp"));
}
#endif

TEST(Environment, UnsetIsAbsentAndValuesAreUtf8) {
  EXPECT_FALSE(systemPlatform().environmentVariable("VEXTO_TEST_SURELY_UNSET").has_value());
  const std::optional<std::string> before = systemPlatform().environmentVariable("VEXTO_TEST_VALUE");
  {
    // Set through the system's own call, in its own encoding, and restored afterwards.
    const testing::ScopedEnv restore("VEXTO_TEST_VALUE", std::nullopt);
#ifdef _WIN32
    _wputenv_s(L"VEXTO_TEST_VALUE", L"\u5f20\u4f1f");
#else
    setenv("VEXTO_TEST_VALUE", "张伟", 1);
#endif
    EXPECT_EQ(systemPlatform().environmentVariable("VEXTO_TEST_VALUE"), "张伟");
  }
  EXPECT_EQ(systemPlatform().environmentVariable("VEXTO_TEST_VALUE"), before);
}

TEST(Directories, PrivateDirectoriesAreCreatedWithTheirParents) {
  testing::TempDir dir;
  const fs::path target = dir / "a/b/vexto-installer";
  EXPECT_TRUE(createPrivateDirectories(target).ok());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(createPrivateDirectories(target).ok()) << "an existing directory is fine";
#ifndef _WIN32
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  testing::writeFile(dir / "file", "x");
  EXPECT_FALSE(createPrivateDirectories(dir / "file").ok());
}

#ifndef _WIN32
// What may already sit at the temporary folder's name: a folder of the user's is taken (narrowed to 0700
// when it is open to others); a link, something that is not a folder, or another user's folder is refused
// with the reason, and nothing it points to changes.
TEST(Directories, PrivateDirectoryTakesOnlyAFolderOfTheUsers) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
    std::string reason;  // after the path; empty: taken
    ErrorKind kind = ErrorKind::Other;
    bool rootOnly = false;
  };
  const auto mode = [](const fs::path& path, mode_t bits) { ASSERT_EQ(::chmod(path.c_str(), bits), 0); };
  const Case cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, ""},
      {"a folder of ours, 0700", [&](const fs::path& at, const fs::path&) { fs::create_directory(at); }, ""},
      {"a folder of ours, 0755 (another tool made it)",
       [&](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         mode(at, 0755);
       },
       ""},
      {"a folder of ours, 0777 and sticky",
       [&](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         mode(at, 01777);
       },
       ""},
      {"a link to a folder",
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); },
       " 是一个链接，不是目录", ErrorKind::Unsafe},
      {"a link to nowhere",
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "absent", at); },
       " 是一个链接，不是目录", ErrorKind::Unsafe},
      {"a file", [](const fs::path& at, const fs::path&) { testing::writeFile(at, "x"); }, " 不是目录"},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       " 不是目录"},
      {"another user's folder",
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         ASSERT_EQ(::chmod(at.c_str(), 0700), 0);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       " 属于另一个用户", ErrorKind::Unsafe, true},
  };
  for (const Case& c : cases) {
    if (c.rootOnly && ::geteuid() != 0) continue;  // only root can give a folder away
    testing::TempDir dir;
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    mode(elsewhere, 0755);
    const fs::path at = dir / "cache/vexto-installer";
    fs::create_directories(at.parent_path());
    c.make(at, elsewhere);
    const Status made = createPrivateDirectories(at);
    if (c.reason.empty()) {
      ASSERT_TRUE(made.ok()) << c.what << ": " << made.error();
      struct stat info {};
      ASSERT_EQ(::lstat(at.c_str(), &info), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << c.what;
    } else {
      ASSERT_FALSE(made.ok()) << c.what;
      EXPECT_EQ(made.error(), pathToText(at) + c.reason) << c.what;
      EXPECT_EQ(made.errorKind(), c.kind) << c.what;
    }
    struct stat info {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << c.what << ": what a link points to is left alone";
  }
  // Made here under a restrictive umask, it still ends up 0700.
  testing::TempDir dir;
  fs::create_directories(dir / "fresh");
  const mode_t old = ::umask(0277);
  const fs::path fresh = dir / "fresh/vexto-installer";
  EXPECT_TRUE(createPrivateDirectories(fresh).ok());
  ::umask(old);
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
}
#endif

std::string bytesOf(std::size_t n) {
  std::string data;
  for (std::size_t i = 0; i < n; ++i) data += static_cast<char>((i * 31) % 251);
  return data;
}

std::string readAll(ReadableFile& file, std::size_t piece) {
  std::string data;
  std::string buffer(piece, '\0');
  for (;;) {
    std::size_t got = 0;
    EXPECT_FALSE(file.read(buffer.data(), piece, got));
    data.append(buffer, 0, got);
    if (got < piece) return data;
  }
}

TEST(FileWork, WrittenBytesReadBackWholeAndAtOffsets) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  const fs::path file = dir / "张伟/深/data.bin";
  ASSERT_FALSE(system.createDirectories(file.parent_path()));
  EXPECT_FALSE(system.createDirectories(file.parent_path())) << "an existing directory is fine";
  const std::string data = bytesOf(300000);
  std::error_code error;
  auto out = system.openFileForWriting(file, WriteMode::ReplaceThenFlush, error);
  ASSERT_TRUE(out) << errorText(error);
  EXPECT_FALSE(out->write(std::string_view(data).substr(0, 1000)));
  EXPECT_FALSE(out->write(std::string_view(data).substr(1000)));
  EXPECT_FALSE(out->flush());
  EXPECT_FALSE(out->close());
  EXPECT_FALSE(out->close()) << "closing twice does nothing";

  auto in = system.openFileForReading(file, error);
  ASSERT_TRUE(in) << errorText(error);
  std::uint64_t size = 0;
  EXPECT_FALSE(in->size(size));
  EXPECT_EQ(size, data.size());
  char tail[100];
  std::size_t got = 0;
  EXPECT_FALSE(in->readAt(data.size() - 10, tail, sizeof tail, got));
  EXPECT_EQ(std::string(tail, got), data.substr(data.size() - 10));
  // readAt leaves the sequential position where it was.
  std::string head(70000, '\0');
  EXPECT_FALSE(in->read(head.data(), head.size(), got));
  EXPECT_EQ(head, data.substr(0, 70000));
  EXPECT_FALSE(in->readAt(5, tail, 20, got));
  EXPECT_EQ(std::string(tail, got), data.substr(5, 20));
  EXPECT_EQ(readAll(*in, 65536), data.substr(70000));

  // Replace empties what was there.
  out = system.openFileForWriting(file, WriteMode::Replace, error);
  ASSERT_TRUE(out) << errorText(error);
  EXPECT_FALSE(out->write("new"));
  out.reset();
  EXPECT_EQ(readWholeFile(file, 100), "new");
}

TEST(FileWork, RefusalsCarryTheSystemsOwnCodes) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  testing::writeFile(dir / "file", "f");
  fs::create_directories(dir / "folder/inside");
  std::error_code error;
  EXPECT_FALSE(system.openFileForReading(dir / "none", error));
  EXPECT_EQ(error, fileFaultError(FileFault::NotFound));
  EXPECT_FALSE(system.openFileForReading(dir / "folder", error)) << "a directory is not read as a file";
  EXPECT_TRUE(error);
  EXPECT_TRUE(system.removeDirectoryTree(dir / "file"));
  EXPECT_TRUE(system.removeFile(dir / "folder"));
  EXPECT_TRUE(system.createDirectories(dir / "file/below"));
  EXPECT_EQ(system.renamePath(dir / "none", dir / "other"), fileFaultError(FileFault::NotFound));
  // A rename never replaces: not a file, not a folder.
  EXPECT_EQ(system.renamePath(dir / "folder", dir / "file"), fileFaultError(FileFault::AlreadyExists));
  EXPECT_TRUE(system.renamePath(dir / "file", dir / "folder"));
  EXPECT_EQ(testing::readFile(dir / "file"), "f");
  EXPECT_EQ(system.pathKind(dir / "folder/inside"), PathKind::Directory);
}

TEST(FileWork, RenamesAndRemovesFilesAndTrees) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  testing::writeFile(dir / "Vexto/lib/a.rb", "a");
  testing::writeFile(dir / "Vexto.rb", "e");
  // A read-only file does not stop a tree from going.
  fs::permissions(dir / "Vexto/lib/a.rb",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(system.renamePath(dir / "Vexto", dir / "backup/Vexto")) << "a missing parent of the target";
  ASSERT_FALSE(system.createDirectories(dir / "backup"));
  EXPECT_FALSE(system.renamePath(dir / "Vexto", dir / "backup/Vexto"));
  EXPECT_FALSE(system.renamePath(dir / "Vexto.rb", dir / "backup/Vexto.rb"));
  EXPECT_EQ(testing::treeOf(dir.path()),
            (std::set<std::string>{"backup/", "backup/Vexto/", "backup/Vexto/lib/", "backup/Vexto/lib/a.rb",
                                   "backup/Vexto.rb"}));
  EXPECT_FALSE(system.removeFile(dir / "backup/Vexto.rb"));
  EXPECT_FALSE(system.removeDirectoryTree(dir / "backup"));
  EXPECT_TRUE(testing::treeOf(dir.path()).empty());
  EXPECT_EQ(system.pathKind(dir / "backup"), PathKind::Missing);
}

TEST(FileWork, KindsOfPaths) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  testing::writeFile(dir / "file", "f");
  EXPECT_EQ(system.pathKind(dir / "file"), PathKind::File);
  EXPECT_EQ(system.targetKind(dir / "file"), PathKind::File);
  EXPECT_EQ(system.pathKind(dir.path()), PathKind::Directory);
  EXPECT_EQ(system.pathKind(dir / "none"), PathKind::Missing);
  EXPECT_EQ(system.pathKind(dir / "file/below"), PathKind::Missing);
  EXPECT_EQ(system.targetKind(dir / "none"), PathKind::Missing);
}

// Links are moved and removed as links; what they point to is never touched.
TEST(FileWork, LinksAreNeverFollowed) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  testing::writeFile(dir / "elsewhere/precious.rb", "keep me");
  std::error_code error;
  fs::create_directory_symlink(dir / "elsewhere", dir / "Vexto", error);
  if (error) GTEST_SKIP() << "this system makes no links: " << error.message();
  fs::create_symlink(dir / "gone", dir / "dangling", error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(system.pathKind(dir / "Vexto"), PathKind::Link);
  EXPECT_EQ(system.targetKind(dir / "Vexto"), PathKind::Directory);
  EXPECT_EQ(system.pathKind(dir / "dangling"), PathKind::Link);
  EXPECT_EQ(system.targetKind(dir / "dangling"), PathKind::Missing);
  EXPECT_FALSE(system.pathExists(dir / "dangling"));

  EXPECT_FALSE(system.renamePath(dir / "Vexto", dir / "moved"));
  EXPECT_EQ(system.pathKind(dir / "moved"), PathKind::Link);
  EXPECT_FALSE(system.removeDirectoryTree(dir / "moved"));
  EXPECT_EQ(system.pathKind(dir / "moved"), PathKind::Missing);
  EXPECT_FALSE(system.removeFile(dir / "dangling"));
  EXPECT_EQ(system.pathKind(dir / "dangling"), PathKind::Missing);
  EXPECT_EQ(testing::readFile(dir / "elsewhere/precious.rb"), "keep me");
}

TEST(FileWork, FreeSpaceOfAVolumeAlsoForAPathNotThereYet) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  std::uint64_t here = 0;
  std::uint64_t below = 0;
  EXPECT_FALSE(system.freeSpace(dir.path(), here));
  EXPECT_FALSE(system.freeSpace(dir / "not/yet/Plugins", below));
  EXPECT_GT(here, 0u);
  EXPECT_GT(below, 0u);
}

TEST(WholeFiles, OnlyRegularFilesWithinTheLimit) {
  testing::TempDir dir;
  testing::writeFile(dir / "a.txt", "12345");
  testing::writeFile(dir / "empty", "");
  const struct {
    fs::path path;
    std::size_t limit;
    std::optional<std::string> bytes;
  } cases[] = {
      {dir / "a.txt", 5, "12345"},       {dir / "a.txt", 4, std::nullopt}, {dir.path(), 100, std::nullopt},
      {dir / "none", 100, std::nullopt}, {dir / "empty", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " within " + std::to_string(c.limit));
    EXPECT_EQ(readWholeFile(c.path, c.limit), c.bytes);
    // A view holds what a read gives: mapped where there are bytes to map, else read.
    const auto view = systemPlatform().viewWholeFile(c.path, c.limit);
    EXPECT_EQ(view ? std::optional<std::string>(view->bytes()) : std::nullopt, c.bytes);
    EXPECT_EQ(mapWholeFile(c.path, c.limit) != nullptr, c.bytes && !c.bytes->empty());
  }
}

#ifndef _WIN32
// Font packages are updated by renaming a new file over the old one: a mapped view keeps the old bytes.
TEST(WholeFiles, AViewKeepsItsBytesWhenTheFileIsReplaced) {
  testing::TempDir dir;
  testing::writeFile(dir / "font.ttc", "old bytes");
  const auto view = mapWholeFile(dir / "font.ttc", 100);
  ASSERT_TRUE(view);
  testing::writeFile(dir / "new.ttc", "new bytes, longer");
  fs::rename(dir / "new.ttc", dir / "font.ttc");
  EXPECT_EQ(view->bytes(), "old bytes");
}
#endif

// The fake's injected faults come as the system reports them, so a message built on them reads as a real one.
TEST(FakeFileWork, InjectedFaultsComeAsTheSystemsOwnErrors) {
  testing::TempDir dir;
  testing::writeFile(dir / "Vexto/held.rb", "in use");
  testing::FaultyFileSystem fake;
  fake.injectFault(testing::FaultyFileSystem::FileOp::Rename, dir / "Vexto", FileFault::InUse);
  const std::error_code refused = fake.renamePath(dir / "Vexto", dir / "backup");
  EXPECT_EQ(refused, fileFaultError(FileFault::InUse));
  EXPECT_EQ(errorText(refused), osErrorText(fileFaultError(FileFault::InUse).value()));
  EXPECT_EQ(testing::readFile(dir / "Vexto/held.rb"), "in use") << "a refused rename changes nothing";
  EXPECT_FALSE(fake.renamePath(dir / "Vexto/held.rb", dir / "other.rb")) << "other paths are not affected";

  fake.diskFullAfterBytes = 10;
  std::error_code error;
  auto file = fake.openFileForWriting(dir / "full.bin", WriteMode::Replace, error);
  ASSERT_TRUE(file) << errorText(error);
  EXPECT_FALSE(file->write("hello"));
  EXPECT_EQ(file->write("world, and more"), fileFaultError(FileFault::DiskFull));
  EXPECT_FALSE(file->close());
  EXPECT_EQ(testing::readFile(dir / "full.bin"), "helloworld");
  EXPECT_EQ(fake.bytesWritten, 10u);
}

// A whole platform stands in wherever one part is asked for, and the combined fake answers each question
// through the part a test set it on: one wrong forward would have a test set answers that are never given.
TEST(FakePlatform, AnswersEachPartFromItsOwnFake) {
  static_assert(std::is_convertible_v<testing::FakePlatform&, FileSystem&> &&
                std::is_convertible_v<testing::FakePlatform&, System&> &&
                std::is_convertible_v<testing::FakePlatform&, Desktop&> &&
                std::is_convertible_v<testing::FakePlatform&, Threads&>);
  testing::TempDir dir;
  testing::FakePlatform fake;
  fake.files.addPath(dir / "listed");
  fake.files.tempDir = dir / "temp";
  fake.files.freeBytes = 42;
  fake.files.injectFault(testing::FaultyFileSystem::FileOp::RemoveFile, dir / "held", FileFault::InUse);
  fake.system.environment["NAME"] = "值";
  fake.system.roamingAppDataDir = dir / "roaming";
  fake.system.taskListing = "SketchUp.exe";
  fake.system.setRegistry(RegistryHive::CurrentUser, RegistryView::Native, "Key", "Value", "data");
  fake.desktop.pickedFolders = {dir / "picked"};
  fake.desktop.fonts = {{dir / "font.ttc", 1}};
  fake.threads.clock = std::chrono::system_clock::time_point{} + std::chrono::hours(1);

  FileSystem& files = fake;
  EXPECT_TRUE(files.pathExists(dir / "listed"));
  EXPECT_FALSE(files.pathExists(dir.path())) << "pathExists answers from the list only";
  EXPECT_EQ(files.temporaryDirectory(), dir / "temp");
  std::uint64_t bytes = 0;
  EXPECT_FALSE(files.freeSpace(dir.path(), bytes));
  EXPECT_EQ(bytes, 42u);
  EXPECT_EQ(files.removeFile(dir / "held"), fileFaultError(FileFault::InUse));
  EXPECT_EQ(files.pathKind(dir.path()), PathKind::Directory) << "file work goes to the disk";

  System& system = fake;
  EXPECT_EQ(system.environmentVariable("NAME"), "值");
  EXPECT_EQ(system.roamingAppData(), dir / "roaming");
  EXPECT_EQ(system.processListing("SketchUp.exe"), "SketchUp.exe");
  EXPECT_EQ(system.readRegistryString(RegistryHive::CurrentUser, RegistryView::Native, "KEY", "value"),
            "data");
  EXPECT_EQ(fake.system.registryReads, std::vector<std::string>{"KEY|value"});

  Desktop& desktop = fake;
  EXPECT_EQ(desktop.pickFolder("选择"), dir / "picked");
  desktop.openFolder(dir / "shown");
  desktop.openUrl("https://example.test/");
  EXPECT_EQ(desktop.cjkFontCandidates().size(), 1u);
  EXPECT_EQ(fake.desktop.openedFolders, std::vector<std::string>{pathToText(dir / "shown")});
  EXPECT_EQ(fake.desktop.openedUrls, std::vector<std::string>{"https://example.test/"});

  Threads& threads = fake;
  EXPECT_EQ(threads.wallClock(), *fake.threads.clock);
  threads.sleepFor(std::chrono::milliseconds(9));
  EXPECT_EQ(fake.threads.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(9)});
  fake.threads.refuseThreads = true;
  EXPECT_FALSE(threads.startThread([] {}));
}
// The end of a program waits for its threads to be gone, not only for their work to return: a thread's exit
// lags here by 200 ms, as it can on a loaded machine. Threads started by threads are waited for too, and a
// bounded wait gives up on a thread still working, then a later wait still covers it.
TEST(Threads, JoinWaitsUntilEveryThreadIsGone) {
  using namespace std::chrono_literals;
  testing::FakeThreads threads;
  threads.exitLag = 200ms;
  ASSERT_TRUE(threads.startThread([&threads] { EXPECT_TRUE(threads.startThread([] {})); }));
  EXPECT_TRUE(threads.joinThreads());
  EXPECT_EQ(threads.threadsStarted, 2);
  EXPECT_EQ(threads.threadsEnded, 2);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(threads.startThread([released] { released.wait(); }));
  EXPECT_FALSE(threads.joinThreads(20ms));
  EXPECT_EQ(threads.threadsEnded, 2);
  release.set_value();
  EXPECT_TRUE(threads.joinThreads(10s));
  EXPECT_EQ(threads.threadsEnded, 3);
}

TEST(FileWork, ListsAndFlushesAFolder) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  testing::writeFile(dir / "张伟.rb", "a");
  testing::writeFile(dir / "sub/b.rb", "b");
  std::vector<fs::path> names;
  ASSERT_FALSE(system.listDirectory(dir.path(), names));
  std::set<std::string> listed;
  for (const fs::path& name : names) listed.insert(pathToText(name));
  EXPECT_EQ(listed, (std::set<std::string>{"张伟.rb", "sub"}));
  EXPECT_TRUE(system.listDirectory(dir / "missing", names));
  EXPECT_FALSE(system.flushDirectory(dir.path()));
  EXPECT_FALSE(system.flushTree(dir.path()));
  EXPECT_FALSE(system.findHeldFile(dir.path()));
}

// Paths far past Windows' old 260-character limit (248 for folders): made, written, renamed, listed and
// removed through the seam.
TEST(FileWork, PathsPastTheOldWindowsLimit) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  std::string deep = "Vexto";
  while (deep.size() < 400) deep += "/" + std::string(60, 'd');
  const fs::path folder = joinPath(dir.path(), deep);
  ASSERT_FALSE(system.createDirectories(folder));
  EXPECT_EQ(system.pathKind(folder), PathKind::Directory);
  std::error_code error;
  auto file = system.openFileForWriting(joinPath(folder, "a.rb"), WriteMode::Replace, error);
  ASSERT_TRUE(file) << errorText(error);
  EXPECT_FALSE(file->write("deep"));
  EXPECT_FALSE(file->close());
  EXPECT_FALSE(system.renamePath(joinPath(folder, "a.rb"), joinPath(folder, "b.rb")));
  EXPECT_EQ(system.pathKind(joinPath(folder, "b.rb")), PathKind::File);
  EXPECT_FALSE(system.flushTree(dir / "Vexto"));
  EXPECT_FALSE(system.findHeldFile(dir / "Vexto"));
  EXPECT_FALSE(system.renamePath(dir / "Vexto", dir / "moved"));
  EXPECT_FALSE(system.removeDirectoryTree(dir / "moved"));
  EXPECT_EQ(system.pathKind(dir / "moved"), PathKind::Missing);
}

#ifdef _WIN32
// A path as the Win32 calls take it past the old 260-character limit.
std::wstring extended(const fs::path& path) {
  return L"\\\\?\\" + fs::path(path).make_preferred().native();
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Under Wine a link is a Unix symbolic link, which only the Unix side makes: ln(1), started as Wine starts a
// Unix program, with no handle to wait on, so the link's arrival is waited for.
bool makeUnixLink(const fs::path& at, const std::wstring& target) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  const auto toDos =
      reinterpret_cast<ToDos>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  const auto unixName = [&](const fs::path& path) {
    char* name = toUnix(extended(path).c_str());
    if (!name) return std::wstring();
    std::wstring wide = pathFromText(name).native();
    HeapFree(GetProcessHeap(), 0, name);
    return wide;
  };
  const std::wstring unixAt = unixName(at);
  const std::wstring unixTarget = fs::path(target).is_absolute() ? unixName(target) : target;
  WCHAR* ln = toDos("/bin/ln");
  if (unixAt.empty() || unixTarget.empty() || !ln) return false;
  std::wstring command = windowsCommandLine(ln, {L"-s", unixTarget, unixAt});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(ln, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process);
  HeapFree(GetProcessHeap(), 0, ln);
  if (!started) return false;
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (GetFileAttributesW(extended(at).c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(10);
  }
  return true;
}
#endif

// Makes a symbolic link at `at` to target, a path or a text relative to the link's folder (with "/"); false
// where this system makes none (libstdc++ makes no links on Windows; Windows itself only with the right).
bool makeLink(const fs::path& at, const std::string& target, bool toFolder) {
#ifdef _WIN32
  const std::wstring wide = pathFromText(target).native();
  if (underWine()) return makeUnixLink(at, wide);
  std::wstring native = wide;
  std::replace(native.begin(), native.end(), L'/', L'\\');
  constexpr DWORD UNPRIVILEGED = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, for developer mode
  return CreateSymbolicLinkW(extended(at).c_str(), native.c_str(),
                             (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | UNPRIVILEGED) != 0;
#else
  std::error_code error;
  if (toFolder)
    fs::create_directory_symlink(target, at, error);
  else
    fs::create_symlink(target, at, error);
  return !error;
#endif
}

// A tree far deeper than Windows' old limit (400 folders, some 2,400 characters) goes whole, whatever is in
// it: files at many levels, read-only ones, and links, each removed as itself while what it points to stays:
// to a folder and to a file outside the tree, and one relative to its own place, which leads elsewhere, or
// nowhere, once its folder has been moved.
TEST(FileWork, DeepTreeGoesWholeAndWhatItsLinksPointToStays) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  testing::writeFile(dir / "elsewhere/precious.rb", "keep me");
  std::vector<std::string> levels{"Vexto"};
  for (int level = 1; level <= 400; ++level) levels.push_back(levels.back() + "/level");
  ASSERT_FALSE(system.createDirectories(joinPath(dir.path(), levels.back())));
  for (std::size_t level = 0; level < levels.size(); level += 25) {
    std::error_code error;
    auto file =
        system.openFileForWriting(joinPath(dir.path(), levels[level] + "/a.rb"), WriteMode::Replace, error);
    ASSERT_TRUE(file) << level << ": " << errorText(error);
    EXPECT_FALSE(file->write("a"));
  }
  const fs::path readOnly = joinPath(dir.path(), levels[200] + "/a.rb");
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesW(extended(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(
      SetFileAttributesW(extended(joinPath(dir.path(), levels[300])).c_str(), FILE_ATTRIBUTE_READONLY));
#else
  fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
#endif
  std::string up;
  for (std::size_t level = 0; level < 351; ++level) up += "../";
  const struct {
    std::size_t level;
    std::string target;
    bool toFolder;
  } links[] = {
      {100, pathToText(dir / "elsewhere"), true},
      {250, pathToText(dir / "elsewhere/precious.rb"), false},
      {350, up + "elsewhere", true},
  };
  bool linked = true;
  for (const auto& link : links) {
    const fs::path at = joinPath(dir.path(), levels[link.level] + "/link");
    if (!makeLink(at, link.target, link.toFolder)) {
      linked = false;
      break;
    }
    EXPECT_EQ(system.pathKind(at), PathKind::Link) << link.level;
    EXPECT_EQ(system.targetKind(at), link.toFolder ? PathKind::Directory : PathKind::File) << link.level;
  }

  EXPECT_FALSE(system.removeDirectoryTree(dir / "Vexto"));
  EXPECT_EQ(system.pathKind(dir / "Vexto"), PathKind::Missing);
  EXPECT_EQ(testing::treeOf(dir.path()), (std::set<std::string>{"elsewhere/", "elsewhere/precious.rb"}));
  EXPECT_EQ(testing::readFile(dir / "elsewhere/precious.rb"), "keep me");
  if (!linked) GTEST_SKIP() << "the tree went, but this system makes no links to check";
}

#ifdef _WIN32
// A file held open without FILE_SHARE_DELETE keeps its folder from being moved on Windows; Wine would move
// the folder all the same, so the seam asks first.
TEST(FileWork, FolderWithAFileHeldOpenIsReported) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  const fs::path held = dir / "Vexto/lib/loaded.rb";
  testing::writeFile(held, "x");
  const HANDLE handle =
      CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const auto found = system.findHeldFile(dir / "Vexto");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->error, fileFaultError(FileFault::InUse));
  EXPECT_EQ(found->path, dir / "Vexto" / "lib" / "loaded.rb");
  CloseHandle(handle);
  const HANDLE shared =
      CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(system.findHeldFile(dir / "Vexto"));
  CloseHandle(shared);
}

// A file held open without FILE_SHARE_DELETE deep in a tree fails the removal with the sharing violation,
// whatever went before it; once it is let go, a second removal takes what is left.
TEST(FileWork, FileHeldDeepInATreeFailsItsRemovalUntilLetGo) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  std::string deep = "Vexto";
  std::string heldAt;
  for (int level = 1; level <= 300; ++level) {
    deep += "/d";
    if (level == 150) heldAt = deep + "/held.rb";
  }
  ASSERT_FALSE(system.createDirectories(joinPath(dir.path(), deep)));
  for (const std::string& name : {heldAt, deep + "/f.rb"}) {
    std::error_code error;
    ASSERT_TRUE(system.openFileForWriting(joinPath(dir.path(), name), WriteMode::Replace, error)) << name;
  }
  const HANDLE handle = CreateFileW(extended(joinPath(dir.path(), heldAt)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(system.removeDirectoryTree(dir / "Vexto"), fileFaultError(FileFault::InUse));
  BY_HANDLE_FILE_INFORMATION info;
  EXPECT_TRUE(GetFileInformationByHandle(handle, &info));
  EXPECT_EQ(info.nNumberOfLinks, 1u) << "the held file is still there";
  CloseHandle(handle);
  EXPECT_FALSE(system.removeDirectoryTree(dir / "Vexto"));
  EXPECT_EQ(system.pathKind(dir / "Vexto"), PathKind::Missing);
  EXPECT_TRUE(testing::treeOf(dir.path()).empty());
}

// The tree is flushed from several threads: a file that cannot be flushed, wherever it falls among them,
// fails the whole flush with its error, and once it can be, the flush succeeds.
TEST(FileWork, FlushTreeReportsAFileItCannotFlush) {
  Platform& system = systemPlatform();
  testing::TempDir dir;
  for (int i = 0; i < 40; ++i)
    testing::writeFile(dir / ("Vexto/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".rb"), "x");
  for (const int heldIndex : {0, 21, 39}) {
    const fs::path held =
        dir / ("Vexto/d" + std::to_string(heldIndex % 4) + "/f" + std::to_string(heldIndex) + ".rb");
    const HANDLE handle = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(system.flushTree(dir / "Vexto"), fileFaultError(FileFault::InUse)) << heldIndex;
    CloseHandle(handle);
  }
  EXPECT_FALSE(system.flushTree(dir / "Vexto"));
}
#endif

}  // namespace
}  // namespace vexto::platform

#ifndef _WIN32
namespace vexto::platform {
namespace {

// The picker is attached to the window it blocks (zenity --attach, kdialog --attach), so it cannot fall
// behind it; without a window it is shown on its own.
TEST(FolderPicker, IsAttachedToTheOwnerWindow) {
  struct Case {
    const char* program;
    std::uintptr_t owner;
    std::string args;
  };
  const Case cases[] = {
      {"zenity", 0x2a00007, "--file-selection --directory --title=选择 --attach=44040199 "},
      {"zenity", 0, "--file-selection --directory --title=选择 "},
      {"kdialog", 0x2a00007, "--attach 44040199 --title 选择 --getexistingdirectory "},
  };
  const std::optional<std::string> oldPath = systemPlatform().environmentVariable("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    testing::TempDir dir;
    // A stand-in for the picker: it notes its arguments and answers with a folder.
    testing::writeFile(dir / c.program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s ' \"$a\"; done >\"" +
                                            (dir / "args").string() + "\"\necho /picked/Plugins\n");
    ::chmod((dir / c.program).c_str(), 0755);
    ::setenv("PATH", dir.path().c_str(), 1);
    systemPlatform().setDialogOwner(c.owner);
    const std::optional<fs::path> picked = systemPlatform().pickFolder("选择");
    systemPlatform().setDialogOwner(0);
    ::setenv("PATH", oldPath ? oldPath->c_str() : "/usr/bin:/bin", 1);
    EXPECT_EQ(picked, fs::path("/picked/Plugins"));
    EXPECT_EQ(testing::readFile(dir / "args"), c.args);
  }
}

// Dark apps as GTK says it: GTK_THEME first, else settings.ini of GTK 4, then 3 (the dark preference, or a
// theme named dark); nothing said is light. Linux has no accent setting to follow.
TEST(SystemLook, FollowsGtksDarkPreference) {
  struct Case {
    const char* name;
    std::optional<std::string> theme;
    std::optional<std::string> gtk4, gtk3;
    bool dark;
  };
  const Case cases[] = {
      {"nothing said", std::nullopt, std::nullopt, std::nullopt, false},
      {"GTK_THEME dark", "Adwaita:dark", std::nullopt, std::nullopt, true},
      {"GTK_THEME light wins over settings", "Adwaita", std::nullopt, "gtk-application-prefer-dark-theme=1\n",
       false},
      {"GTK 3 preference", std::nullopt, std::nullopt,
       "[Settings]\ngtk-application-prefer-dark-theme = true\n", true},
      {"a dark theme's name", std::nullopt, std::nullopt, "[Settings]\ngtk-theme-name=Yaru-dark\n", true},
      {"GTK 4 says light", std::nullopt, "[Settings]\ngtk-application-prefer-dark-theme=0\n",
       "gtk-application-prefer-dark-theme=1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const testing::ScopedEnv theme("GTK_THEME", c.theme);
    const testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    if (c.gtk4) testing::writeFile(dir / "gtk-4.0" / "settings.ini", *c.gtk4);
    if (c.gtk3) testing::writeFile(dir / "gtk-3.0" / "settings.ini", *c.gtk3);
    const SystemLook look = systemPlatform().systemLook();
    EXPECT_EQ(look.dark, c.dark);
    EXPECT_FALSE(look.accent);
  }
}

}  // namespace
}  // namespace vexto::platform
#endif
