// The swap: the package's names moved into place under a journal, and moved back when it fails or when a
// later run finds it cut short.
#include "install/swap.h"

#include <algorithm>
#include <utility>

#include "install/install.h"

namespace vexto::install {

Error previousVersionFailure(const fs::path& path, const std::error_code& error) {
  Error failure = platform::osError("无法删除旧版本目录 " + pathText(path) + "：", error, path);
  failure.message += "\n请确认 SketchUp 已完全退出。";
  return failure;
}
// The installation's own bookkeeping in the Plugins folder failed.
Error pluginsDirFailure(const fs::path& pluginsDir, const std::error_code& error) {
  return platform::osError("无法写入 " + pathText(pluginsDir) + "：", error, pluginsDir);
}

std::error_code removeAny(platform::FileSystem& files, const fs::path& path) {
  switch (files.pathKind(path)) {
    case PathKind::Missing:
      return {};
    case PathKind::Directory:
      return files.removeDirectoryTree(path);
    default:
      return files.removeFile(path);
  }
}

// What stands at name in dir in every spelling (layout::spellingsIn), and the name itself when it is there
// but not listed (under Wine, a Unix link whose target is missing).
std::vector<std::string> namesThere(platform::FileSystem& files, const fs::path& dir, std::string_view name) {
  std::vector<std::string> there = layout::spellingsIn(files, dir, name);
  if (there.empty() && files.pathKind(platform::joinPath(dir, name)) != PathKind::Missing)
    there.emplace_back(name);
  return there;
}

// A work folder made new: whatever was put at its name since the recovery (a link to elsewhere, say) goes as
// itself first, and is never written through.
std::error_code makeWorkFolder(platform::FileSystem& files, const fs::path& path) {
  std::error_code error = files.createNewDirectory(path);
  if (error && files.pathKind(path) != PathKind::Missing && !(error = removeAny(files, path)))
    error = files.createNewDirectory(path);
  return error;
}

// Removes the stage and the backup; the first failure, if any.
std::error_code removeWorkFolders(platform::FileSystem& files, const WorkPaths& work) {
  const std::error_code stage = removeAny(files, work.stage);
  const std::error_code backup = removeAny(files, work.backup);
  return stage ? stage : backup;
}

namespace {

Error entryFileFailure(const fs::path& path, const std::error_code& error) {
  return platform::osError("无法删除旧入口文件 " + pathText(path) + "：", error, path);
}
// The message for a name that could not be moved, worded as what the user knows: the old Vexto or entry file
// that could not be taken away, or the new file or folder that could not be written.
Error moveFailure(const fs::path& pluginsDir, const SwapName& swap, bool oldOne,
                  const std::error_code& error) {
  const fs::path path = under(pluginsDir, swap.name);
  if (oldOne && sameName(swap.name, VEXTO_DIR)) return previousVersionFailure(path, error);
  if (oldOne && sameName(swap.name, ENTRY_FILE)) return entryFileFailure(path, error);
  const std::string what = !oldOne && swap.newIsDirectory ? "无法创建目录 " : "无法写入 ";
  return platform::osError(what + pathText(path) + "：", error, path);
}

// A file that another program keeps: who holds it where the system can say, else only the file, named below
// the Plugins folder as the user finds it. action is what the user came to do ("安装", "卸载").
std::string heldFailure(const fs::path& pluginsDir, const platform::HeldFile& held, std::string_view action) {
  const std::string file = pathText(held.path.lexically_relative(pluginsDir));
  if (held.program.empty())
    return file + " 正被其他程序使用，请先退出 SketchUp 再" + std::string(action) + "。";
  return held.program + "（进程 " + std::to_string(held.processId) + "）正在使用 " + file + "，请先退出 " +
         held.program + " 再" + std::string(action) + "。";
}

// What a run says when it could not put the folder back and leaves the journal for the next run.
Error unfinishedChange(const fs::path& path, const std::error_code& error) {
  if (platform::isTransientHold(error))
    return {"Vexto 的更换未完成：" + pathText(path) +
                " 被其他程序占用。已保留恢复信息，关闭该程序后再次运行安装程序即可完成。",
            ErrorKind::Busy, error.value(), path};
  Error failure = platform::osError("Vexto 的更换未完成：无法移动 " + pathText(path) + "：", error, path);
  failure.message += "。已保留恢复信息，再次运行安装程序即可完成。";
  return failure;
}

// Undoes a swap that failed part-way with failure, and clears the stage and the backup; putting back waits
// longer for held files than going forward. The journal goes first once everything is back, so that a crash
// from here on leaves nothing to undo; if something could not be put back the journal stays for the next
// run, and that is what the run reports.
Error abandonSwap(const PatientFiles& forward, const WorkPaths& work, const std::vector<SwapName>& names,
                  Error failure) {
  PatientFiles files = forward.withPatience(RESTORE_PATIENCE);
  if (auto back = rollBack(files, work, names); !back) return std::move(back).takeError();
  if (const std::error_code error = removeAny(files, work.journal))
    return Error{unfinishedChange(work.journal, error)};
  (void)files.flushDirectory(work.dir);
  (void)removeWorkFolders(files, work);
  return failure;
}

// Vexto or Vexto.rb, which the swap replaces whole in every spelling that stands in the folder (another
// spelling is taken away, the one the package brings put in): old ones go whether the package has that name
// or not.
void swapWhole(platform::FileSystem& files, const WorkPaths& work, std::string_view name,
               std::vector<SwapName>& swaps) {
  const PathKind staged = files.pathKind(platform::joinPath(work.stage, name));
  const std::vector<std::string> there = namesThere(files, work.dir, name);
  for (const std::string& other : there)
    if (other != name) swaps.push_back({other, true, false, false, std::nullopt});
  const bool hadOld = !there.empty() && there.front() == name;
  swaps.push_back(
      {std::string(name), hadOld, staged != PathKind::Missing, staged == PathKind::Directory, std::nullopt});
}

// Any other name of the package is not the installer's: a folder that is already there is written into, so
// that what the package does not bring stays; whatever else has the name of something the package brings (a
// file, a link: the link itself, never followed) is replaced by it, along with its other spellings that
// Windows would take for the same, and kept aside for the roll-back. A folder where the package has a file is
// refused: replacing it would take away what the package does not bring.
Status swapMerged(platform::FileSystem& files, const WorkPaths& work, const std::string& name,
                  std::vector<SwapName>& swaps) {
  const fs::path live = under(work.dir, name);
  const bool stagedIsDirectory = files.pathKind(under(work.stage, name)) == PathKind::Directory;
  const PathKind there = files.pathKind(live);
  if (stagedIsDirectory && there == PathKind::Directory) {
    std::vector<fs::path> listed;
    if (const std::error_code error = files.listDirectory(under(work.stage, name), listed))
      return Error{pluginsDirFailure(work.dir, error)};
    std::sort(listed.begin(), listed.end());
    for (const fs::path& child : listed)
      if (auto merged = swapMerged(files, work, name + "/" + pathText(child), swaps); !merged) return merged;
    return {};
  }
  if (there == PathKind::Directory)
    return Error{"无法写入 " + pathText(live) + "：此处已有同名文件夹，请先移走它再安装。"};
  const std::size_t slash = name.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  for (const std::string& other :
       namesThere(files, parent.empty() ? work.dir : under(work.dir, parent), name.substr(parent.size())))
    if (parent + other != name && files.pathKind(under(work.dir, parent + other)) != PathKind::Directory)
      swaps.push_back({parent + other, true, false, false, std::nullopt});
  swaps.push_back({name, there != PathKind::Missing, true, stagedIsDirectory, std::nullopt});
  return {};
}

}  // namespace

// Puts every name back as it was before the swap: a new one that was moved in goes back to the stage, the
// old one comes back from the backup. Each step looks at the disk first, so running it again (after a crash
// during an earlier roll-back) is safe. The first failure says what could not be moved.
Status rollBack(platform::FileSystem& files, const WorkPaths& work, const std::vector<SwapName>& names) {
  std::optional<Error> failure;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const fs::path live = under(work.dir, it->name);
    const fs::path staged = under(work.stage, it->name);
    const fs::path backedUp = under(work.backup, it->name);
    // Only what this run moved in goes back: whatever else is there now stays where it is.
    if (it->hasNew && files.pathKind(staged) == PathKind::Missing &&
        files.pathKind(live) != PathKind::Missing && files.fileId(live) == it->newId) {
      if (isNested(it->name)) (void)files.createDirectories(parentOf(staged));
      if (const std::error_code error = files.renamePath(live, staged)) {
        if (!failure) failure = unfinishedChange(live, error);
        continue;
      }
    }
    // Only over nothing: what stands at the name now is not this run's to move (someone put it there after
    // the cut), and forcing the old one back would block every later run.
    if (it->hadOld && files.pathKind(backedUp) != PathKind::Missing &&
        files.pathKind(live) == PathKind::Missing) {
      if (const std::error_code error = files.renamePath(backedUp, live))
        if (!failure) failure = unfinishedChange(backedUp, error);
    }
  }
  if (failure) return Error{std::move(*failure)};
  return {};
}

// Moves each old name aside into the backup and each staged one into place, names in order; on failure
// everything is moved back. The journal, on the disk before the first rename, lets a later run do the same
// after a crash; once every rename is done it is marked committed, and only then is the backup deleted. A
// backup that cannot be deleted now (a file still held) stays for a later run's recovery.
Status swapIntoPlace(PatientFiles& files, const WorkPaths& work, std::vector<SwapName> names,
                     std::string_view action) {
  std::erase_if(names, [](const SwapName& swap) { return !swap.hadOld && !swap.hasNew; });
  if (names.empty()) {
    (void)removeWorkFolders(files, work);
    return {};
  }
  for (SwapName& swap : names) {
    if (!swap.hasNew) continue;
    swap.newId = files.fileId(under(work.stage, swap.name));
    if (!swap.newId) {
      (void)removeWorkFolders(files, work);
      return Error{pluginsDirFailure(work.dir, platform::fileFaultError(platform::FileFault::NotFound))};
    }
  }
  // Windows takes no folder away while a file in it is open: what another program holds for longer than a
  // moment is found before anything is changed.
  for (const SwapName& swap : names) {
    if (!swap.hadOld) continue;
    if (const auto held = files.findHeldFile(under(work.dir, swap.name))) {
      (void)removeWorkFolders(files, work);
      return Error{heldFailure(work.dir, *held, action), ErrorKind::Busy};
    }
  }
  if (const std::error_code error = makeWorkFolder(files, work.backup)) {
    (void)removeWorkFolders(files, work);
    return Error{pluginsDirFailure(work.dir, error)};
  }
  if (auto written = writeJournal(files, work, names); !written) {
    (void)removeWorkFolders(files, work);
    return written;
  }
  for (const SwapName& swap : names) {
    const fs::path live = under(work.dir, swap.name);
    if (swap.hadOld) {
      const fs::path backedUp = under(work.backup, swap.name);
      std::error_code error;
      if (isNested(swap.name)) error = files.createDirectories(parentOf(backedUp));
      if (error || (error = files.renamePath(live, backedUp)))
        return abandonSwap(files, work, names, Error{moveFailure(work.dir, swap, true, error)});
    }
    if (swap.hasNew) {
      if (const std::error_code error = files.renamePath(under(work.stage, swap.name), live))
        return abandonSwap(files, work, names, Error{moveFailure(work.dir, swap, false, error)});
    }
  }
  std::error_code error = files.flushDirectory(work.dir);
  if (!error) error = files.renamePath(work.journal, work.committed);
  if (error) return abandonSwap(files, work, names, Error{pluginsDirFailure(work.dir, error)});
  (void)files.flushDirectory(work.dir);
  (void)removeWorkFolders(files, work);
  (void)removeAny(files, work.committed);
  return {};
}

// A backup name with nothing at it, for this run's swap: the recovery has cleared every one it could.
Result<WorkPaths> freeWorkPaths(platform::FileSystem& files, const fs::path& pluginsDir) {
  for (int slot = 0; slot < layout::BACKUP_SLOTS; ++slot) {
    WorkPaths work(pluginsDir, layout::backupName(slot));
    if (files.pathKind(work.backup) == PathKind::Missing) return work;
  }
  return Error{
      previousVersionFailure(platform::joinPath(pluginsDir, layout::backupName(layout::BACKUP_SLOTS - 1)),
                             platform::fileFaultError(platform::FileFault::InUse))};
}

// Vexto first and Vexto.rb last, so that a new entry file never appears before what it loads; the package's
// other names between them.
Result<std::vector<SwapName>> namesToSwap(platform::FileSystem& files, const WorkPaths& work) {
  std::vector<fs::path> listed;
  if (const std::error_code error = files.listDirectory(work.stage, listed))
    return Error{pluginsDirFailure(work.dir, error)};
  std::sort(listed.begin(), listed.end());
  std::vector<SwapName> swaps;
  swapWhole(files, work, VEXTO_DIR, swaps);
  for (const fs::path& path : listed) {
    const std::string name = pathText(path);
    if (sameName(name, VEXTO_DIR) || sameName(name, ENTRY_FILE)) continue;
    if (auto merged = swapMerged(files, work, name, swaps); !merged) return std::move(merged).takeError();
  }
  swapWhole(files, work, ENTRY_FILE, swaps);
  return swaps;
}

Status recoverInterruptedInstall(platform::FileSystem& disk, platform::Threads& threads,
                                 const PluginsDirLock& lock) {
  PatientFiles files(disk, threads, RESTORE_PATIENCE);
  const WorkPaths work(lock.dir(), std::string(BACKUP_NAME));
  // A committed journal: every rename was done, only the clearing up is left. A journal that is not one of
  // ours is a leftover.
  if (!readJournal(files, work.committed)) {
    if (const auto journal = readJournal(files, work.journal)) {
      if (auto back = rollBack(files, WorkPaths(work.dir, journal->backupName), journal->names); !back)
        return back;
    }
  }
  // The journal goes first, so that a crash from here on leaves nothing to undo.
  for (const fs::path& leftover : {work.journal, work.committed})
    if (const std::error_code error = removeAny(files, leftover))
      return Error{pluginsDirFailure(work.dir, error)};
  (void)files.flushDirectory(work.dir);
  if (const std::error_code stage = removeAny(files, work.stage))
    return Error{pluginsDirFailure(work.dir, stage)};
  // What is left goes quietly and without waiting: the backups (an old version still held stays for a later
  // run, and this run keeps its own backup under another name), and the work names in other spellings, which
  // Windows and Wine would take for ours. The lock stays, in any spelling: a run may hold it.
  // (The backups by name as well: the listing does not show everything, e.g. a dangling link under Wine.)
  std::vector<fs::path> leftovers;
  (void)files.listDirectory(work.dir, leftovers);
  for (int slot = 0; slot < layout::BACKUP_SLOTS; ++slot) leftovers.emplace_back(layout::backupName(slot));
  for (const fs::path& name : leftovers) {
    const std::string spelling = pathText(name);
    if (layout::spellsWorkName(spelling) && !sameName(spelling, LOCK_NAME))
      (void)removeAny(disk, platform::joinPath(work.dir, spelling));
  }
  return {};
}

Status recoverInterruptedInstall(platform::FileSystem& files, platform::Threads& threads,
                                 const fs::path& pluginsDir) {
  auto lock = lockPluginsDir(files, threads, pluginsDir);
  if (!lock) return std::move(lock).takeError();
  return recoverInterruptedInstall(files, threads, *lock);
}

}  // namespace vexto::install
