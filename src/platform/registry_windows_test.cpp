// The Windows seam for real: values written with the registry API are read back; the known folder and the
// task list come from the system (Wine's, under test).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/system_platform.h"
#include "platform/text.h"
#include "test_support.h"

namespace vexto::platform {
namespace {

using testing::utf16le;

// A key of this test run under the hive, removed at the end.
class TestKey {
 public:
  // Missing parent keys are created on the way. The view flag goes into the access mask, so it
  // decides which registry view holds the key. A failure is recorded but does not stop the test,
  // and leaves key_ null.
  TestKey(HKEY root, std::string path, REGSAM view) : root_(root), path_(std::move(path)), view_(view) {
    EXPECT_EQ(RegCreateKeyExW(root_, text::toWide(path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  // Deletion takes the values along but refuses a key that has sub-keys, so the test's own key
  // goes before the shared parent. The view must be the one used at creation, or another key is
  // addressed.
  ~TestKey() {
    RegCloseKey(key_);
    RegDeleteKeyExW(root_, text::toWide(path_).c_str(), view_, 0);
    RegDeleteKeyExW(root_, L"Software\\VextoTest", view_, 0);  // only goes when no other run left a key
  }
  // Stores the bytes exactly as given and adds no terminator, so a case can hold an odd byte count
  // or lack its NUL.
  void set(std::string_view name, DWORD type, const std::string& bytes) {
    EXPECT_EQ(RegSetValueExW(key_, text::toWide(name).c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  const std::string& path() const { return path_; }

 private:
  HKEY root_;
  std::string path_;
  REGSAM view_;
  HKEY key_ = nullptr;
};

// The process id keeps runs at the same time apart: types in process 1234 gives
// Software\VextoTest\types1234.
std::string uniqueKey(std::string_view name) {
  return "Software\\VextoTest\\" + std::string(name) + std::to_string(GetCurrentProcessId());
}

TEST(WindowsRegistry, ValueTypesAndLengths) {
  TestKey key(HKEY_CURRENT_USER, uniqueKey("types"), 0);
  const std::string longText(100000, 'x');
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    std::optional<std::string> text;
  };
  // The explicit lengths keep the embedded NULs, which a plain literal would lose: one, NUL, two,
  // NUL, NUL is 3+1+3+1+1 = 9 units. The empty name is the key's default value. Odd has 5 bytes,
  // and the half unit at its end is dropped. A lone surrogate reads back as U+FFFD, variables stay
  // unexpanded, and binary data gives nothing even when its bytes spell a path.
  const Case cases[] = {
      {"", REG_SZ, utf16le(std::u16string(u"default\0", 8)), "default"},
      {"Sz", REG_SZ, utf16le(std::u16string(u"C:\\插件\0", 6)), "C:\\插件"},
      {"NoNul", REG_SZ, utf16le(u"no terminator"), "no terminator"},
      {"Odd", REG_SZ, utf16le(u"ab") + "c", "ab"},
      {"Nuls", REG_SZ, utf16le(std::u16string(u"ab\0\0\0", 5)), "ab"},
      {"Surrogate", REG_SZ, utf16le(std::u16string(u"a") + char16_t(0xDC00)), "a\xEF\xBF\xBD"},
      {"Expand", REG_EXPAND_SZ, utf16le(std::u16string(u"%ProgramFiles%\\SU\0", 18)), "%ProgramFiles%\\SU"},
      {"Multi", REG_MULTI_SZ, utf16le(std::u16string(u"one\0two\0\0", 9)), "one\ntwo"},
      {"Long", REG_SZ, utf16le(std::u16string(longText.begin(), longText.end())), longText},
      {"Dword", REG_DWORD, std::string("\x07\0\0\0", 4), std::nullopt},
      {"Binary", REG_BINARY, utf16le(u"C:\\SU"), std::nullopt},
  };
  for (const Case& c : cases) key.set(c.name, c.type, c.data);
  SystemPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Key and value names are case-insensitive; both views see HKCU\Software alike.
    for (RegistryView view : {RegistryView::Native, RegistryView::Wow64_32}) {
      EXPECT_EQ(platform.readRegistryString(RegistryHive::CurrentUser, view, text::toLowerAscii(key.path()),
                                            c.name),
                c.text);
    }
  }
  // Here the key opens and the value query fails; in the next check the key itself does not open.
  // Both must give nullopt, not an empty string.
  EXPECT_EQ(
      platform.readRegistryString(RegistryHive::CurrentUser, RegistryView::Native, key.path(), "Missing"),
      std::nullopt);
  EXPECT_EQ(
      platform.readRegistryString(RegistryHive::CurrentUser, RegistryView::Native, key.path() + "\\Nope", ""),
      std::nullopt);
}

// Needs the right to write under HKEY_LOCAL_MACHINE. Native adds no view flag and so follows the
// bitness of the process: the two views differ only in a 64-bit build.
TEST(WindowsRegistry, ThirtyTwoBitViewOfLocalMachine) {
  TestKey key(HKEY_LOCAL_MACHINE, "SOFTWARE\\VextoTest\\View" + std::to_string(GetCurrentProcessId()),
              KEY_WOW64_32KEY);
  key.set("InstallLocation", REG_SZ, utf16le(std::u16string(u"C:\\SU32\0", 8)));
  SystemPlatform platform;
  EXPECT_EQ(platform.readRegistryString(RegistryHive::LocalMachine, RegistryView::Wow64_32, key.path(),
                                        "InstallLocation"),
            "C:\\SU32");
  EXPECT_EQ(platform.readRegistryString(RegistryHive::LocalMachine, RegistryView::Native, key.path(),
                                        "InstallLocation"),
            std::nullopt);
  // The key check sees the same view as the reads.
  EXPECT_TRUE(platform.registryKeyMayExist(RegistryHive::LocalMachine, RegistryView::Wow64_32, key.path()));
  // False comes only from a file-not-found status, so this shows that the key is absent from the
  // native view, not merely closed to the user.
  EXPECT_FALSE(platform.registryKeyMayExist(RegistryHive::LocalMachine, RegistryView::Native, key.path()));
  EXPECT_FALSE(platform.registryKeyMayExist(RegistryHive::LocalMachine, RegistryView::Wow64_32,
                                            key.path() + "\\Nope"));
}

TEST(WindowsSystem, RoamingAppDataExists) {
  SystemPlatform platform;
  const std::optional<fs::path> roaming = platform.roamingAppData();
  // An assertion rather than an expectation, since the next line dereferences the optional.
  ASSERT_TRUE(roaming);
  EXPECT_TRUE(platform.pathExists(*roaming));
  EXPECT_EQ(platform.windowsPath("C:\\x y\\z"), fs::path(L"C:\\x y\\z"));
}

TEST(WindowsSystem, TaskListRuns) {
  SystemPlatform platform;
  // Wine's tasklist prints nothing for a filter; what matters is that it runs, ends and is read.
  const std::optional<std::string> listing = platform.processListing("SketchUp.exe");
  // Empty output passes here; nullopt would mean that the child could not be started or its pipe
  // could not be read.
  ASSERT_TRUE(listing);
  // Holds only while no process of that name runs on the test machine.
  EXPECT_EQ(listing->find("SketchUp.exe"), std::string::npos);
}

}  // namespace
}  // namespace vexto::platform
