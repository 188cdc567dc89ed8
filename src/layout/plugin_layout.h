#pragma once
// The plugin's layout in a SketchUp Plugins folder: its two names, the installer's own work names beside
// them, and how a name found in a package or on the disk is matched against them. Names are matched as
// Windows and Wine match them (platform/names.h), so that no spelling can reach one of them unnoticed.
//
// Below install, detect and session, above platform: every part that needs the plugin's names asks here.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vexto::layout {

inline constexpr std::string_view VEXTO_DIR = "Vexto";      // the plugin's folder
inline constexpr std::string_view ENTRY_FILE = "Vexto.rb";  // the file SketchUp loads, which loads the folder

// Names an installation keeps for its own work at the top of a Plugins folder: staging, backup, journal,
// the journal once committed, and the lock that keeps two runs apart.
inline constexpr std::string_view STAGE_NAME = ".vxs";
inline constexpr std::string_view BACKUP_NAME = ".vxb";
inline constexpr std::string_view JOURNAL_NAME = ".vxj";
inline constexpr std::string_view COMMITTED_JOURNAL_NAME = ".vxc";
inline constexpr std::string_view LOCK_NAME = ".vxl";
inline constexpr std::array<std::string_view, 5> WORK_NAMES = {STAGE_NAME, BACKUP_NAME, JOURNAL_NAME,
                                                               COMMITTED_JOURNAL_NAME, LOCK_NAME};
// A backup that a held file keeps from being removed stays where it is until a later run can remove it, and
// a run meanwhile takes the next free backup name: a DLL that SketchUp loaded from the old version holds its
// folder until SketchUp ends. Slot 0 is BACKUP_NAME, the others add a digit (".vxb1" to ".vxb9").
inline constexpr int BACKUP_SLOTS = 10;
std::string backupName(int slot);

// A name that Windows or Wine could take for one of the work names: one of them in any case, or any name
// in the form of a short (8.3) alias, which may stand for one of them.
bool isWorkName(std::string_view component);
// One of the work names (the backups' included) in any case, not an alias.
bool spellsWorkName(std::string_view component);
// The plugin's folder and entry file in any case.
bool isVextoDir(std::string_view component);
bool isEntryFile(std::string_view component);

// Every name in dir that Windows, Wine and SketchUp take for name: on a system that tells case apart (Linux)
// also its other spellings, which a Wine prefix's SketchUp loads all the same. The exact spelling first; none
// when the folder cannot be listed.
std::vector<std::string> spellingsIn(platform::FileSystem& files, const std::filesystem::path& dir,
                                     std::string_view name);

// The package's own layout test, on an entry's enclosed path: its first component is, byte for byte and with
// case, the whole name "Vexto.rb", or "Vexto" followed by "/" or "\". One such entry shows the package is the
// plugin.
bool passesLayoutTest(std::string_view enclosedPath);

// Whether an entry (its resolved components, and whether it is a folder entry) gives the plugin's names the
// kinds they must have: Vexto a folder, Vexto.rb a file. A package that made either the other kind would
// install, and then stop every later installation and uninstall.
bool keepsLayoutKinds(const std::vector<std::string_view>& resolved, bool isDirectory);

}  // namespace vexto::layout
