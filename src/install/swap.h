#pragma once
// The steps of an installation inside one Plugins folder, shared by the files that make them: the work
// folders beside the package's names, the journal that lets a later run finish or undo a swap, the swap
// itself. Internal to the install module.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/entry_rules.h"
#include "install/patient_files.h"
#include "layout/plugin_layout.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::install {

namespace fs = std::filesystem;
using layout::ENTRY_FILE;
using layout::VEXTO_DIR;
using platform::PathKind;

inline std::string pathText(const fs::path& path) {
  return platform::pathToText(path);
}

// The path without its last component, as text operations see it.
inline fs::path parentOf(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? path : parent;
}

inline bool sameName(std::string_view a, std::string_view b) {
  return names::sameName(a, b);
}

// relative ('/' between its components) below base, joined as the system joins each component.
inline fs::path under(const fs::path& base, std::string_view relative) {
  fs::path joined = base;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    joined = platform::joinPath(joined, relative.substr(start, slash - start));
    if (slash == std::string_view::npos) return joined;
    start = slash + 1;
  }
}

inline bool isNested(std::string_view name) {
  return name.find('/') != std::string_view::npos;
}

// The installation's own work beside the package's names, inside the Plugins folder: the same volume, so
// that every move is a rename.
struct WorkPaths {
  WorkPaths(const fs::path& pluginsDir, std::string backupName)
      : dir(pluginsDir),
        stage(platform::joinPath(pluginsDir, STAGE_NAME)),
        backupName(std::move(backupName)),
        backup(platform::joinPath(pluginsDir, this->backupName)),
        journal(platform::joinPath(pluginsDir, JOURNAL_NAME)),
        committed(platform::joinPath(pluginsDir, COMMITTED_JOURNAL_NAME)) {}
  fs::path dir, stage;
  std::string backupName;
  fs::path backup, journal, committed;
};

// One name of the Plugins folder that a swap replaces: a top-level one, or below a folder of the package's
// that is already there and is written into rather than replaced (another plugin's folder, say).
struct SwapName {
  std::string name;  // one component, or a path below the top with '/' between components
  bool hadOld = false;
  bool hasNew = false;
  bool newIsDirectory = false;
  // Who the new item is, recorded in the journal: a recovery moves back only what this run moved in.
  std::optional<platform::FileId> newId;
};

// What the user reads when a step fails: the old Vexto folder that could not be taken away, or the
// installation's own bookkeeping in the Plugins folder.
Error previousVersionFailure(const fs::path& path, const std::error_code& error);
Error pluginsDirFailure(const fs::path& pluginsDir, const std::error_code& error);

// Removes whatever is at path, a folder with everything in it, a link as itself.
std::error_code removeAny(platform::FileSystem& files, const fs::path& path);
// What stands at name in dir in every spelling (layout::spellingsIn), and the name itself when it is there
// but not listed (under Wine, a Unix link whose target is missing).
std::vector<std::string> namesThere(platform::FileSystem& files, const fs::path& dir, std::string_view name);
// A work folder made new: whatever was put at its name since the recovery (a link to elsewhere, say) goes as
// itself first, and is never written through.
std::error_code makeWorkFolder(platform::FileSystem& files, const fs::path& path);
// Removes the stage and the backup; the first failure, if any.
std::error_code removeWorkFolders(platform::FileSystem& files, const WorkPaths& work);
// A backup name with nothing at it, for this run's swap: the recovery has cleared every one it could.
Result<WorkPaths> freeWorkPaths(platform::FileSystem& files, const fs::path& pluginsDir);

// What a journal says: which names a swap replaces, and where it keeps the old ones.
struct Journal {
  std::string backupName;
  std::vector<SwapName> names;
};
// The names of the journal at path, or nothing when there is none this installer wrote, or it is not this
// user's.
std::optional<Journal> readJournal(platform::FileSystem& files, const fs::path& path);
// Made new, never written through whatever sits at the name (a link put there meanwhile is refused).
Status writeJournal(platform::FileSystem& files, const WorkPaths& work, const std::vector<SwapName>& names);

// Puts every name back as it was before the swap; safe to run again after a crash during an earlier one.
Status rollBack(platform::FileSystem& files, const WorkPaths& work, const std::vector<SwapName>& names);
// Vexto first and Vexto.rb last, the package's other names between them.
Result<std::vector<SwapName>> namesToSwap(platform::FileSystem& files, const WorkPaths& work);
// Moves each old name aside into the backup and each staged one into place, under the journal; on failure
// everything is moved back. action is what the user came to do ("安装", "卸载").
Status swapIntoPlace(PatientFiles& files, const WorkPaths& work, std::vector<SwapName> names,
                     std::string_view action);

}  // namespace vexto::install
