/*
 * Runs the SketchUp search and the resolving of picked folders against a fake registry,
 * environment and set of existing paths. The registry tests call findRegistryInstallDir directly
 * and pin its probe order and text clean-up; the discovery tests go through detectInstallTargets
 * and check which years appear, in what order and with which program path. A fresh fake is built
 * for each table row, so no row sees another's entries. Only the per-user Plugins folders exist on
 * disk, because installed versions are read from real manifests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/detect.h"
#include "fake_platform.h"
#include "test_support.h"

namespace vexto::detect {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryView;
using testing::FakePlatform;

constexpr RegistryHive HKLM = RegistryHive::LocalMachine;
constexpr RegistryHive HKCU = RegistryHive::CurrentUser;
constexpr RegistryView NATIVE = RegistryView::Native;
constexpr RegistryView WOW32 = RegistryView::Wow64_32;

// Joins one component at a time through platform::joinPath, as the code under test does, so that
// expected and found paths compare equal on either platform.
fs::path join(fs::path base, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) base = platform::joinPath(base, name);
  return base;
}
std::string yearKey(unsigned year) {
  return "SOFTWARE\\SketchUp\\SketchUp " + std::to_string(year);
}

// A fake machine whose RoamingAppData is a real temporary folder, so that the version probe reads real files.
struct Machine {
  testing::TempDir roaming;
  FakePlatform fake;
  Machine() { fake.system.roamingAppDataDir = roaming.path(); }

  // The same path detectInstallTargets builds below RoamingAppData. "SketchUp" stands in it twice,
  // above and below the year's folder.
  fs::path pluginsDir(unsigned year) const {
    return join(roaming.path(), {"SketchUp", "SketchUp " + std::to_string(year), "SketchUp", "Plugins"});
  }
  // Converts the way testCandidate does, so a folder registered here is the one the search asks
  // about.
  fs::path win(std::string_view text) { return fake.windowsPath(text); }
  // Creates the per-user Plugins folder for real and tells the fake it exists.
  void addPluginsDir(unsigned year, std::string_view manifest = {}) {
    fs::create_directories(pluginsDir(year));
    // Needed besides the real folder: detection asks the file system object it was given whether
    // the Plugins folder exists, and skips the year otherwise.
    fake.files.addPath(pluginsDir(year));
    // Without a manifest the folder stays empty, which stands for a SketchUp that has no Vexto.
    if (!manifest.empty())
      testing::writeFile(join(pluginsDir(year), {"Vexto", "release_manifest.json"}), manifest);
  }
  // Runs a detection of its own on each call, so it reflects whatever the test has set up until
  // then.
  std::vector<unsigned> years() {
    std::vector<unsigned> out;
    for (const InstallTarget& target : detectInstallTargets(fake, fake)) out.push_back(target.year);
    return out;
  }
};

TEST(RegistryInstallDir, CandidateTextIsTrimmedAndLosesTrailingBackslashes) {
  struct Case {
    const char* value;
    const char* dir;  // what must pass; nullptr: nothing passes
  };
  // The first row needs white space trimmed before backslashes: the other way round, the blank and
  // tab at the end would shield the three backslashes. The second row's literal is split after
  // \x80 because a hex escape would otherwise swallow the C that follows.
  const Case cases[] = {
      {"  C:\\SU 2024\\\\\\ \t", "C:\\SU 2024"},
      {"\xE3\x80\x80"
       "C:\\SU\xE3\x80\x80",
       "C:\\SU"},  // ideographic space is white space too
      {"C:\\SU\\", "C:\\SU"},
      {"   ", nullptr},
      {"\\\\\\", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Machine m;
    m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2024), "InstallLocation", c.value);
    // Only the cleaned path is made to exist, so a text passed on with its blanks or backslashes
    // would find nothing.
    if (c.dir != nullptr) m.fake.files.addPath(m.win(c.dir));
    // An empty text never passes, even if the empty path "existed".
    m.fake.files.addPath(fs::path());
    const auto found = findRegistryInstallDir(m.fake, m.fake, 2024);
    if (c.dir == nullptr) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, m.win(c.dir));
    }
  }
}

TEST(RegistryInstallDir, ProbesHivesViewsSubKeysAndValuesInOrder) {
  // Each case puts an existing folder in two places; the first of the two in probe order must win.
  struct Place {
    // The sub-key text is appended straight to the year's key, hence the leading backslash in the
    // rows that name one.
    RegistryHive hive;
    RegistryView view;
    const char* subKey;  // "" = the year's key itself
    const char* value;
  };
  struct Case {
    const char* name;
    Place first;
    Place second;
  };
  // The first two rows set a late place of the stronger hive or view against the very first place
  // of the weaker one. This proves that hive outranks view, and view outranks the kind of entry,
  // rather than just comparing like with like.
  const Case cases[] = {
      {"HKLM before HKCU", {HKLM, WOW32, "", ""}, {HKCU, NATIVE, "\\InstallLocation", ""}},
      {"native view before 32-bit view",
       {HKLM, NATIVE, "", "InstallPath"},
       {HKLM, WOW32, "\\InstallLocation", ""}},
      {"sub-keys before values", {HKCU, NATIVE, "\\InstallPath", ""}, {HKCU, NATIVE, "", "InstallLocation"}},
      {"sub-key InstallLocation before Install",
       {HKLM, NATIVE, "\\InstallLocation", ""},
       {HKLM, NATIVE, "\\Install", ""}},
      {"sub-key Install before InstallDir",
       {HKLM, NATIVE, "\\Install", ""},
       {HKLM, NATIVE, "\\InstallDir", ""}},
      {"sub-key InstallDir before InstallPath",
       {HKLM, NATIVE, "\\InstallDir", ""},
       {HKLM, NATIVE, "\\InstallPath", ""}},
      {"value InstallLocation before InstallDir",
       {HKLM, NATIVE, "", "InstallLocation"},
       {HKLM, NATIVE, "", "InstallDir"}},
      {"value InstallDir before InstallPath",
       {HKLM, NATIVE, "", "InstallDir"},
       {HKLM, NATIVE, "", "InstallPath"}},
      {"value InstallPath before the default", {HKLM, NATIVE, "", "InstallPath"}, {HKLM, NATIVE, "", ""}},
      {"the default value is read last", {HKCU, WOW32, "", ""}, {HKCU, WOW32, "", "Unrelated"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.fake.system.setRegistry(c.first.hive, c.first.view, yearKey(2019) + c.first.subKey, c.first.value,
                              "D:\\first");
    m.fake.system.setRegistry(c.second.hive, c.second.view, yearKey(2019) + c.second.subKey, c.second.value,
                              "D:\\second");
    m.fake.files.addPath(m.win("D:\\first"));
    m.fake.files.addPath(m.win("D:\\second"));
    // Both folders exist at this point, so only the probe order can decide between them.
    EXPECT_EQ(findRegistryInstallDir(m.fake, m.fake, 2019), m.win("D:\\first"));
    // The one in second place is found when the first names nothing that exists.
    m.fake.files.existingPaths.erase(platform::pathToText(m.win("D:\\first")));
    // The last row is left out here because no value called "Unrelated" is ever read. That row
    // shows that the default value in the 32-bit view of HKCU, the last of 2 x 2 x 8 = 32 probes,
    // is still reached.
    if (std::string_view(c.second.value) != "Unrelated") {
      EXPECT_EQ(findRegistryInstallDir(m.fake, m.fake, 2019), m.win("D:\\second"));
    }
  }
}

TEST(RegistryInstallDir, InstallIsASubKeyNeverAValueName) {
  Machine m;
  m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2020), "Install", "C:\\SU");
  // The folder exists, so the name "Install" is the only thing that can keep the value from being
  // found.
  m.fake.files.addPath(m.win("C:\\SU"));
  EXPECT_FALSE(findRegistryInstallDir(m.fake, m.fake, 2020));
  // The empty result alone could not tell a value that was read and rejected from one that was not
  // read, so the recorded reads are checked too.
  for (const std::string& read : m.fake.system.registryReads) EXPECT_NE(read, yearKey(2020) + "|Install");
}

TEST(RegistryInstallDir, MissingFoldersArePassedOverUntilOneExists) {
  Machine m;
  m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2021), "InstallLocation", "C:\\gone");
  m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2021), "InstallDir", "C:\\also gone");
  // This is the last place probed, in the other hive and the other view, so the search has to
  // carry on past both dead entries to get here.
  m.fake.system.setRegistry(HKCU, WOW32, yearKey(2021), "", "C:\\here");
  m.fake.files.addPath(m.win("C:\\here"));
  EXPECT_EQ(findRegistryInstallDir(m.fake, m.fake, 2021), m.win("C:\\here"));
}

TEST(Discovery, ProgramPathFromTheRegistryFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> exes;  // relative to the registry folder
    const char* expected;           // relative to the registry folder; "" = the folder itself
  };
  // In the first row the program lies in both places, which shows that the one directly inside
  // wins.
  const Case cases[] = {
      {"SketchUp.exe directly inside", {"SketchUp.exe", "SketchUp/SketchUp.exe"}, "SketchUp.exe"},
      {"SketchUp.exe one folder down", {"SketchUp/SketchUp.exe"}, "SketchUp/SketchUp.exe"},
      {"no SketchUp.exe: the folder itself", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2023), "InstallLocation", "C:\\SU23\\");
    const fs::path dir = m.win("C:\\SU23");
    // The folder itself has to exist: testCandidate would otherwise reject the registry text, and
    // the search would fall back to Program Files.
    m.fake.files.addPath(dir);
    // Builds the nested path from its components, since a slash inside one name need not match the
    // platform's separator.
    const auto pathOf = [&](const std::string& rel) {
      return rel == "SketchUp.exe" ? join(dir, {"SketchUp.exe"}) : join(dir, {"SketchUp", "SketchUp.exe"});
    };
    for (const std::string& exe : c.exes) m.fake.files.addPath(pathOf(exe));
    // The Program Files copy is not looked at once the registry named a folder.
    m.fake.files.addPath(join(m.win("C:\\Program Files"), {"SketchUp", "SketchUp 2023", "SketchUp.exe"}));
    const auto targets = detectInstallTargets(m.fake, m.fake);
    ASSERT_EQ(targets.size(), 1u);
    // With no SketchUp.exe in either place, the registry folder itself stands as the program path,
    // so the year still counts as installed.
    EXPECT_EQ(targets[0].programPath, std::string(c.expected).empty() ? dir : pathOf(c.expected));
    // Always the per-user folder, wherever the program is.
    EXPECT_EQ(targets[0].pluginsDir, m.pluginsDir(2023));
  }
}

TEST(Discovery, ProgramFilesIsTriedWhenTheRegistryGivesNothing) {
  using Names = std::vector<std::string_view>;
  const Names nested{"SketchUp", "SketchUp 2022", "SketchUp.exe"};
  const Names flat{"SketchUp 2022", "SketchUp.exe"};
  struct Case {
    const char* name;
    std::optional<std::string> programFiles;  // the environment variable
    std::vector<Names> present;               // below the Program Files folder
    std::optional<Names> expected;
  };
  // In the third row both year folders exist but hold no SketchUp.exe. Neither a program path nor
  // a Plugins folder is then found, and the year is dropped altogether.
  const Case cases[] = {
      {"nested layout first", "E:\\Apps", {nested, flat}, nested},
      {"flat layout", "E:\\Apps", {flat}, flat},
      {"a folder without the program does not count",
       "E:\\Apps",
       {{"SketchUp 2022"}, {"SketchUp", "SketchUp 2022"}},
       std::nullopt},
      {"unset: C:\\Program Files", std::nullopt, {flat}, flat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.programFiles) m.fake.system.environment["ProgramFiles"] = *c.programFiles;
    // Uses the same fallback as the code under test when the variable is unset.
    const fs::path base = m.win(c.programFiles.value_or("C:\\Program Files"));
    const auto below = [&](const Names& names) {
      fs::path p = base;
      for (std::string_view name : names) p = platform::joinPath(p, name);
      return p;
    };
    // A registry entry that names nothing existing does not stop the search.
    m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2022), "InstallLocation", "C:\\missing");
    for (const Names& names : c.present) m.fake.files.addPath(below(names));
    const auto targets = detectInstallTargets(m.fake, m.fake);
    if (!c.expected) {
      EXPECT_TRUE(targets.empty());
      continue;
    }
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].year, 2022u);
    EXPECT_EQ(targets[0].programPath, below(*c.expected));
    // A program that is present without a manifest gives the "not installed" label.
    EXPECT_EQ(statusLabel(targets[0].installedVersion, targets[0].programPath.has_value()), "未安装 Vexto");
  }
}

TEST(Discovery, AYearNeedsTheProgramOrItsPluginsFolder) {
  Machine m;
  m.addPluginsDir(2017, R"({"plugin_version":"1.4.2"})");
  const auto targets = detectInstallTargets(m.fake, m.fake);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].year, 2017u);
  // No program was set up, so the Plugins folder alone keeps this year in the list.
  EXPECT_FALSE(targets[0].programPath);
  EXPECT_EQ(targets[0].installedVersion, "1.4.2");
  EXPECT_EQ(statusLabel(targets[0].installedVersion, targets[0].programPath.has_value()),
            "已安装 Vexto 1.4.2");
}

TEST(Discovery, NewestFirstAndNeverMerged) {
  Machine m;
  // Two years whose registry names the same folder stay two targets with their own Plugins folders.
  m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2022), "InstallLocation", "C:\\SU");
  m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2024), "InstallLocation", "C:\\SU");
  m.fake.files.addPath(m.win("C:\\SU"));
  // 2032 and 2017 are the two ends of the range searched, so this also checks that both are
  // included.
  m.addPluginsDir(2032);
  m.addPluginsDir(2017);
  const auto targets = detectInstallTargets(m.fake, m.fake);
  // Two years come from the registry and two from their Plugins folders alone.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(m.years(), (std::vector<unsigned>{2032, 2024, 2022, 2017}));
  EXPECT_EQ(targets[1].programPath, targets[2].programPath);
  EXPECT_NE(targets[1].pluginsDir, targets[2].pluginsDir);
  EXPECT_FALSE(targets[1].installedVersion);
}

// Both a registry entry and a Program Files copy are set up, yet the list stays empty: without
// RoamingAppData no target could be given its Plugins folder.
TEST(Discovery, NothingWithoutTheRoamingFolder) {
  Machine m;
  m.fake.system.roamingAppDataDir.reset();
  m.fake.system.setRegistry(HKLM, NATIVE, yearKey(2024), "InstallLocation", "C:\\SU");
  m.fake.files.addPath(m.win("C:\\SU"));
  m.fake.files.addPath(join(m.win("C:\\Program Files"), {"SketchUp 2024", "SketchUp.exe"}));
  EXPECT_TRUE(detectInstallTargets(m.fake, m.fake).empty());
  // The search returns before its loop over the years, so the registry is not read at all.
  EXPECT_TRUE(m.fake.system.registryReads.empty());
}

// The years 2017 to 2032 make 16, and 16 x 2 x 2 gives 64 key checks. Without those checks, the
// eight reads behind each would add up to 512.
TEST(Discovery, EmptyMachine) {
  Machine m;
  EXPECT_TRUE(detectInstallTargets(m.fake, m.fake).empty());
  // Every year's key is asked for in 2 hives x 2 views; nothing below a missing one is read.
  EXPECT_EQ(m.fake.system.registryKeyChecks, 16 * 2 * 2);
  EXPECT_TRUE(m.fake.system.registryReads.empty());
}

TEST(PickedFolder, ResolvesToAPluginsFolder) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // relative to the picked folder
    const char* picked;                 // relative to the temporary folder
    const char* expected;               // relative to the temporary folder
  };
  // The existing paths are relative to the picked folder, not to the temporary one. In the last
  // two rows the name differs from "Plugins", so the folder is treated as an ordinary one and gets
  // the nested path below it.
  const Case cases[] = {
      {"a Plugins folder is taken as it is", {}, "SU/Plugins", "SU/Plugins"},
      {"nested SketchUp/Plugins first", {"SketchUp/Plugins", "Plugins"}, "SU", "SU/SketchUp/Plugins"},
      {"then a Plugins folder inside", {"Plugins"}, "SU", "SU/Plugins"},
      {"else SketchUp/Plugins, to be created", {}, "SU", "SU/SketchUp/Plugins"},
      {"plugins in lower case does not count", {}, "SU/plugins", "SU/plugins/SketchUp/Plugins"},
      {"a longer name does not count", {}, "SU/Plugins2", "SU/Plugins2/SketchUp/Plugins"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    const auto path = [&](std::string_view rel) {
      fs::path p = dir.path();
      std::size_t start = 0;
      // Runs up to and including rel.size() so that the last piece is taken as well. For
      // "SU/Plugins", "SU" ends at 2 and "Plugins" at 10; start then becomes 11 and the loop
      // stops.
      while (start <= rel.size()) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        p = platform::joinPath(p, rel.substr(start, end - start));
        start = end + 1;
      }
      return p;
    };
    for (const std::string& rel : c.existing) fake.files.addPath(path(std::string(c.picked) + "/" + rel));
    EXPECT_EQ(pluginsDirFromPickedFolder(fake, path(c.picked)), path(c.expected));
  }
}

TEST(PickedFolder, DriveRootAndTrailingSeparator) {
  FakePlatform fake;
#ifdef _WIN32
  const fs::path root = platform::pathFromText("D:\\");
  const fs::path withSlash = platform::pathFromText("D:\\SU\\Plugins\\");
#else
  const fs::path root = "/";
  const fs::path withSlash = "/srv/SU/Plugins/";
#endif
  // The folder comes back just as it was given, trailing separator included: the trimmed form
  // serves only for comparing the name.
  EXPECT_EQ(pluginsDirFromPickedFolder(fake, withSlash), withSlash);
  // A root has no last component: the nested folder, with no doubled separator.
  EXPECT_EQ(platform::pathToText(pluginsDirFromPickedFolder(fake, root)),
            platform::pathToText(platform::joinPath(platform::joinPath(root, "SketchUp"), "Plugins")));
}

#ifndef _WIN32
TEST(PickedFolder, ALastComponentThatIsNotUnicodeNeverMatches) {
  FakePlatform fake;
  // The stray byte turns into U+FFFD when the name is converted to text, so it no longer equals
  // "Plugins" and the nested folder is returned.
  const fs::path folder = fs::path("/srv/Plugins\xFF");
  EXPECT_EQ(pluginsDirFromPickedFolder(fake, folder), fs::path("/srv/Plugins\xFF/SketchUp/Plugins"));
}
#endif

}  // namespace
}  // namespace vexto::detect
