#include "install/install.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/entry_rules.h"
#include "install/patient_files.h"
#include "layout/plugin_layout.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t COPY_BUFFER_SIZE = 8192;
constexpr std::size_t MAX_JOURNAL_BYTES = 1u << 20;
// Version 3 adds the backup's name; a journal whose backup is BACKUP_NAME is still written as version 2, so
// that an older installer can finish it too.
constexpr std::string_view JOURNAL_HEADER = "vexto-journal 2";
constexpr std::string_view JOURNAL_HEADER_WITH_BACKUP = "vexto-journal 3";
constexpr std::string_view JOURNAL_BACKUP = "backup\t";
constexpr std::string_view JOURNAL_END = "end";
using layout::ENTRY_FILE;
using layout::VEXTO_DIR;
// How long a run waits for another to let go of a Plugins folder: an installation takes seconds at most.
constexpr int LOCK_POLLS = 50;
constexpr std::chrono::milliseconds LOCK_POLL_INTERVAL{100};

using platform::PathKind;

std::string text(const fs::path& path) {
  return platform::pathToText(path);
}

// The path without its last component, as text operations see it.
fs::path parentOf(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? path : parent;
}

bool sameName(std::string_view a, std::string_view b) {
  return names::sameName(a, b);
}

// relative ('/' between its components) below base, joined as the system joins each component.
fs::path under(const fs::path& base, std::string_view relative) {
  fs::path joined = base;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    joined = platform::joinPath(joined, relative.substr(start, slash - start));
    if (slash == std::string_view::npos) return joined;
    start = slash + 1;
  }
}

bool isNested(std::string_view name) {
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

Error previousVersionFailure(const fs::path& path, const std::error_code& error) {
  Error failure = platform::osError("无法删除旧版本目录 " + text(path) + "：", error, path);
  failure.message += "\n请确认 SketchUp 已完全退出。";
  return failure;
}
Error entryFileFailure(const fs::path& path, const std::error_code& error) {
  return platform::osError("无法删除旧入口文件 " + text(path) + "：", error, path);
}
// The installation's own bookkeeping in the Plugins folder failed.
Error pluginsDirFailure(const fs::path& pluginsDir, const std::error_code& error) {
  return platform::osError("无法写入 " + text(pluginsDir) + "：", error, pluginsDir);
}

// The message for a name that could not be moved, worded as what the user knows: the old Vexto or entry file
// that could not be taken away, or the new file or folder that could not be written.
Error moveFailure(const fs::path& pluginsDir, const SwapName& swap, bool oldOne,
                  const std::error_code& error) {
  const fs::path path = under(pluginsDir, swap.name);
  if (oldOne && sameName(swap.name, VEXTO_DIR)) return previousVersionFailure(path, error);
  if (oldOne && sameName(swap.name, ENTRY_FILE)) return entryFileFailure(path, error);
  const std::string what = !oldOne && swap.newIsDirectory ? "无法创建目录 " : "无法写入 ";
  return platform::osError(what + text(path) + "：", error, path);
}

// A file that another program keeps: who holds it where the system can say, else only the file, named below
// the Plugins folder as the user finds it. action is what the user came to do ("安装", "卸载").
std::string heldFailure(const fs::path& pluginsDir, const platform::HeldFile& held, std::string_view action) {
  const std::string file = text(held.path.lexically_relative(pluginsDir));
  if (held.program.empty())
    return file + " 正被其他程序使用，请先退出 SketchUp 再" + std::string(action) + "。";
  return held.program + "（进程 " + std::to_string(held.processId) + "）正在使用 " + file + "，请先退出 " +
         held.program + " 再" + std::string(action) + "。";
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

// One of the backup names, spelt as this installer writes them.
bool isBackupName(std::string_view name) {
  for (int slot = 0; slot < layout::BACKUP_SLOTS; ++slot)
    if (name == layout::backupName(slot)) return true;
  return false;
}

std::string idText(const std::optional<platform::FileId>& id) {
  if (!id) return "-";
  char buffer[48];
  char* end = std::to_chars(buffer, buffer + 20, id->volume, 16).ptr;
  *end++ = ':';
  end = std::to_chars(end, end + 20, id->index, 16).ptr;
  return std::string(buffer, end);
}

std::optional<platform::FileId> parseId(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  platform::FileId id;
  const auto number = [](std::string_view digits, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  };
  if (!number(text.substr(0, colon), id.volume) || !number(text.substr(colon + 1), id.index))
    return std::nullopt;
  return id;
}

// What a journal says: which names a swap replaces, and where it keeps the old ones.
struct Journal {
  std::string backupName;
  std::vector<SwapName> names;
};

std::string journalText(const Journal& written) {
  std::string journal = std::string(JOURNAL_HEADER) + "\n";
  if (written.backupName != BACKUP_NAME)
    journal = std::string(JOURNAL_HEADER_WITH_BACKUP) + "\n" + std::string(JOURNAL_BACKUP) +
              written.backupName + "\n";
  for (const SwapName& swap : written.names)
    journal += std::string(swap.hadOld ? "o" : "-") + (swap.hasNew ? "n" : "-") + "\t" + idText(swap.newId) +
               "\t" + swap.name + "\n";
  return journal + std::string(JOURNAL_END) + "\n";
}

// A name a journal may hold: one the installer can have written in a Plugins folder, judged by the rules
// that entry names pass on their way in. Every component is a plain name, so a journal can never move
// anything outside the Plugins folder or into a work name.
bool isSwappableName(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) return false;
  const std::vector<std::string_view> components = resolvedComponents(name);
  return !components.empty() && !isWorkName(components.front()) &&
         hasStorableComponents(name, platform::nameUnit()) &&
         components.size() == 1 + static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
}

// The names of a journal, or nothing when it is not one this installer wrote whole: cut off while being
// written (before anything was moved), from another version, damaged, or naming what no installation
// writes. Such a journal is a leftover.
std::optional<Journal> parseJournal(std::string_view journal) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < journal.size();) {
    const std::size_t end = journal.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(journal.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2 || lines.back() != JOURNAL_END) return std::nullopt;
  Journal read{std::string(BACKUP_NAME), {}};
  std::size_t first = 1;
  if (lines.front() == JOURNAL_HEADER_WITH_BACKUP) {
    if (lines.size() < 3 || !lines[1].starts_with(JOURNAL_BACKUP)) return std::nullopt;
    read.backupName = lines[1].substr(JOURNAL_BACKUP.size());
    if (!isBackupName(read.backupName)) return std::nullopt;
    first = 2;
  } else if (lines.front() != JOURNAL_HEADER) {
    return std::nullopt;
  }
  for (std::size_t i = first; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.size() < 4 || (line[0] != 'o' && line[0] != '-') || (line[1] != 'n' && line[1] != '-') ||
        line[2] != '\t')
      return std::nullopt;
    const std::size_t tab = line.find('\t', 3);
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string_view id = line.substr(3, tab - 3);
    SwapName swap{std::string(line.substr(tab + 1)), line[0] == 'o', line[1] == 'n', false, parseId(id)};
    if (!isSwappableName(swap.name) || swap.hasNew != swap.newId.has_value() || (!swap.hasNew && id != "-"))
      return std::nullopt;
    read.names.push_back(std::move(swap));
  }
  return read;
}

// The names of the journal at path, or nothing when there is none this installer wrote. Only a regular file
// of this user's is opened: a FIFO, a folder or a link there is never read (it would hang, fail every run, or
// lead elsewhere), and one that another user put in a folder they may add to (an all-users Plugins folder)
// would have this run move what they cannot.
std::optional<Journal> readJournal(platform::FileSystem& files, const fs::path& path) {
  if (files.pathKind(path) != PathKind::File || !files.ownedByThisUser(path)) return std::nullopt;
  std::error_code error;
  auto file = files.openFileForReading(path, error);
  if (!file) return std::nullopt;
  std::string bytes(MAX_JOURNAL_BYTES + 1, '\0');
  std::size_t got = 0;
  if (file->read(bytes.data(), bytes.size(), got) || got > MAX_JOURNAL_BYTES) return std::nullopt;
  bytes.resize(got);
  return parseJournal(bytes);
}

// What a run says when it could not put the folder back and leaves the journal for the next run.
Error unfinishedChange(const fs::path& path, const std::error_code& error) {
  if (platform::isTransientHold(error))
    return {"Vexto 的更换未完成：" + text(path) +
                " 被其他程序占用。已保留恢复信息，关闭该程序后再次运行安装程序即可完成。",
            ErrorKind::Busy, error.value(), path};
  Error failure = platform::osError("Vexto 的更换未完成：无法移动 " + text(path) + "：", error, path);
  failure.message += "。已保留恢复信息，再次运行安装程序即可完成。";
  return failure;
}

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

// Made new, never written through whatever sits at the name (a link put there meanwhile is refused).
Status writeJournal(platform::FileSystem& files, const WorkPaths& work, const std::vector<SwapName>& names) {
  std::error_code error = removeAny(files, work.journal);
  if (error) return Error{pluginsDirFailure(work.dir, error)};
  auto file = files.openFileForWriting(work.journal, platform::WriteMode::CreateNewThenFlush, error);
  if (!file) return Error{pluginsDirFailure(work.dir, error)};
  if (!(error = file->write(journalText({work.backupName, names}))) && !(error = file->flush()) &&
      !(error = file->close()))
    error = files.flushDirectory(work.dir);
  if (error) {
    file.reset();
    (void)removeAny(files, work.journal);
    return Error{pluginsDirFailure(work.dir, error)};
  }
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
      if (auto merged = swapMerged(files, work, name + "/" + text(child), swaps); !merged) return merged;
    return {};
  }
  if (there == PathKind::Directory)
    return Error{"无法写入 " + text(live) + "：此处已有同名文件夹，请先移走它再安装。"};
  const std::size_t slash = name.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  for (const std::string& other :
       namesThere(files, parent.empty() ? work.dir : under(work.dir, parent), name.substr(parent.size())))
    if (parent + other != name && files.pathKind(under(work.dir, parent + other)) != PathKind::Directory)
      swaps.push_back({parent + other, true, false, false, std::nullopt});
  swaps.push_back({name, there != PathKind::Missing, true, stagedIsDirectory, std::nullopt});
  return {};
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
    const std::string name = text(path);
    if (sameName(name, VEXTO_DIR) || sameName(name, ENTRY_FILE)) continue;
    if (auto merged = swapMerged(files, work, name, swaps); !merged) return std::move(merged).takeError();
  }
  swapWhole(files, work, ENTRY_FILE, swaps);
  return swaps;
}

}  // namespace

Result<PluginsDirLock> lockPluginsDir(platform::FileSystem& files, platform::Threads& threads,
                                      const fs::path& pluginsDir) {
  const fs::path path = platform::joinPath(pluginsDir, LOCK_NAME);
  for (int poll = 0;; ++poll) {
    // No run ever leaves anything but a regular file here: a folder, a link or a FIFO is a leftover, taken
    // away unread. (A holder's file is a regular one, so this never touches a lock that is held.)
    const PathKind kind = files.pathKind(path);
    if (kind != PathKind::Missing && kind != PathKind::File)
      if (const std::error_code error = removeAny(files, path))
        return Error{pluginsDirFailure(pluginsDir, error)};
    std::error_code error;
    if (auto lock = files.lockFile(path, error)) return PluginsDirLock(pluginsDir, std::move(lock));
    if (error != platform::fileFaultError(platform::FileFault::Locked))
      return Error{pluginsDirFailure(pluginsDir, error)};
    if (poll == LOCK_POLLS)
      return Error{"另一个安装程序正在使用 " + text(pluginsDir) + "，请稍后再试。", ErrorKind::Locked};
    threads.pause(LOCK_POLL_INTERVAL);
  }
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
    const std::string spelling = text(name);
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

Result<bool> removePreviousVersion(platform::FileSystem& disk, platform::Threads& threads,
                                   const PluginsDirLock& lock) {
  PatientFiles files(disk, threads, FORWARD_PATIENCE);
  const fs::path& pluginsDir = lock.dir();
  std::vector<SwapName> names;
  for (const std::string_view fixed : {VEXTO_DIR, ENTRY_FILE})
    for (std::string& spelling : namesThere(files, pluginsDir, fixed))
      names.push_back({std::move(spelling), true, false, false, std::nullopt});
  if (names.empty()) return false;
  auto work = freeWorkPaths(files, pluginsDir);
  if (!work) return std::move(work).takeError();
  if (auto swapped = swapIntoPlace(files, *work, std::move(names), "卸载"); !swapped)
    return std::move(swapped).takeError();
  // Removed means gone: an old version still held in the backup is not yet uninstalled. (The swap has
  // already waited for it.)
  if (const std::error_code error = removeAny(disk, work->backup))
    return Error{previousVersionFailure(work->backup, error)};
  return true;
}

Result<bool> removePreviousVersion(platform::FileSystem& files, platform::Threads& threads,
                                   const fs::path& pluginsDir) {
  if (files.pathKind(pluginsDir) == PathKind::Missing) {
    // Nothing there, or a path the system cannot reach (under Wine, a Unix name it cannot spell): only the
    // first is "not installed".
    std::vector<fs::path> listed;
    const std::error_code error = files.listDirectory(pluginsDir, listed);
    if (!error || platform::isNotFound(error)) return false;
    return platform::osError("无法访问 " + text(pluginsDir) + "：", error, pluginsDir);
  }
  auto lock = lockPluginsDir(files, threads, pluginsDir);
  if (!lock) return std::move(lock).takeError();
  if (auto recovered = recoverInterruptedInstall(files, threads, *lock); !recovered)
    return std::move(recovered).takeError();
  return removePreviousVersion(files, threads, *lock);
}

Result<std::uint64_t> extractPackage(platform::FileSystem& files, PackageArchive& archive,
                                     const fs::path& dir, const fs::path& shownAs,
                                     const std::function<void(std::uint64_t written)>& onWritten) {
  const fs::path& shownDir = shownAs.empty() ? dir : shownAs;
  std::uint64_t count = 0;
  std::uint64_t written = 0;
  std::vector<char> buffer(COPY_BUFFER_SIZE);
  fs::path lastParent;
  const std::uint64_t entries = archive.entryCount();
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::string name = archive.entryName(i);
    const auto enclosed = enclosedEntryPath(name);
    if (!enclosed || isArchiveLitter(*enclosed)) continue;
    auto entry = archive.openEntry(i);
    if (!entry) return Error{"解压失败：" + entry.error()};
    // Written where Windows would put it, ".." resolved by name: the path never depends on what a folder
    // link on the way points to.
    // The plugin's names in the plugin's own spelling: a "VEXTO.RB" from the package replaces "Vexto.rb" and
    // is found by the next run on every system, whatever its case rules.
    std::string resolved;
    for (const std::string_view component : resolvedComponents(*enclosed)) {
      if (resolved.empty() && layout::isVextoDir(component))
        resolved = VEXTO_DIR;
      else if (resolved.empty() && layout::isEntryFile(component))
        resolved = ENTRY_FILE;
      else
        resolved += (resolved.empty() ? "" : "/") + std::string(component);
    }
    const fs::path out = resolved.empty() ? dir : platform::joinPath(dir, resolved);
    const fs::path shown = platform::joinWindowsRelative(shownDir, *enclosed);
    const char last = name.empty() ? '\0' : name.back();
    if (last == '/' || last == '\\') {
      if (const std::error_code error = files.createDirectories(out))
        return platform::osError("无法创建目录 " + text(shown) + "：", error, shown);
      continue;
    }
    // Packages hold many files per folder: a folder made for the previous file needs no second look.
    const fs::path parent = parentOf(out);
    if (parent != lastParent) {
      if (const std::error_code error = files.createDirectories(parent))
        return platform::osError("无法创建目录 " + text(parentOf(shown)) + "：", error, parentOf(shown));
      lastParent = parent;
    }
    std::error_code error;
    // Made new, never written through what is already there: an earlier entry of the same name (the later
    // wins) or a link put there meanwhile goes as itself first.
    auto file = files.openFileForWriting(out, platform::WriteMode::CreateNewThenFlush, error);
    if (!file && files.pathKind(out) != PathKind::Missing && !(error = removeAny(files, out)))
      file = files.openFileForWriting(out, platform::WriteMode::CreateNewThenFlush, error);
    if (!file) return platform::osError("无法写入 " + text(shown) + "：", error, shown);
    const std::string writing = "写入 " + text(shown) + " 失败：";
    std::optional<Error> failure;
    for (;;) {
      auto got = entry->read(buffer.data(), buffer.size());
      if (!got) {
        failure = Error{writing + got.error(), got.errorKind(), 0, shown};
        break;
      }
      if (*got == 0) break;
      if ((error = file->write(std::string_view(buffer.data(), *got)))) {
        failure = platform::osError(writing, error, shown);
        break;
      }
      written += *got;
      if (onWritten) onWritten(written);
    }
    if ((error = file->close()) && !failure) failure = platform::osError(writing, error, shown);
    if (failure) return std::move(*failure);
    ++count;
  }
  return count;
}

Result<InstallOutcome> installPackage(platform::FileSystem& disk, platform::Threads& threads,
                                      const fs::path& packagePath, const fs::path& pluginsDir,
                                      const std::optional<std::string>& previousVersion,
                                      const InstallOptions& options) {
  PatientFiles files(disk, threads, FORWARD_PATIENCE);
  auto archive = openPackage(files, packagePath);
  if (!archive) return std::move(archive).takeError();
  auto scan = scanPackage(*archive);
  if (!scan) return std::move(scan).takeError();
  if (auto fits = checkFreeSpace(files, pluginsDir, *scan); !fits) return std::move(fits).takeError();
  // Judged on the path alone, before the folder is made: a refused run leaves no empty folders behind.
  if (auto fits = checkInstallPathLength(pluginsDir, *scan, options.pathAdvice); !fits)
    return std::move(fits).takeError();
  if (const std::error_code error = files.createDirectories(pluginsDir))
    return platform::osError("无法创建插件目录 " + text(pluginsDir) + "：", error, pluginsDir);
  // Held to the end of the clearing up: a second run's recovery would take this one's stage for a leftover.
  auto lock = lockPluginsDir(files, threads, pluginsDir);
  if (!lock) return std::move(lock).takeError();
  if (auto recovered = recoverInterruptedInstall(disk, threads, *lock); !recovered)
    return std::move(recovered).takeError();
  // After the recovery, which finishes an earlier run whatever this package holds; before anything of this
  // run is written.
  if (auto data = verifyPackageData(*archive); !data) return std::move(data).takeError();

  auto free = freeWorkPaths(files, pluginsDir);
  if (!free) return std::move(free).takeError();
  const WorkPaths& work = *free;
  const auto discardStage = [&](Error error) {
    (void)removeWorkFolders(files, work);
    return error;
  };
  if (const std::error_code error = makeWorkFolder(files, work.stage))
    return discardStage(Error{pluginsDirFailure(pluginsDir, error)});
  std::function<void(std::uint64_t)> onWritten;
  if (options.onWritten)
    onWritten = [&](std::uint64_t written) { options.onWritten(written, scan->totalBytes); };
  auto count = extractPackage(files, *archive, work.stage, pluginsDir, onWritten);
  if (!count) return discardStage(std::move(count).takeError());
  // On the disk before anything is renamed: a power cut must not leave a renamed file without its data.
  if (const std::error_code error = files.flushTree(work.stage))
    return discardStage(Error{pluginsDirFailure(pluginsDir, error)});
  auto names = namesToSwap(files, work);
  if (!names) return discardStage(std::move(names).takeError());
  if (auto swapped = swapIntoPlace(files, work, std::move(*names), "安装"); !swapped)
    return std::move(swapped).takeError();
  return InstallOutcome{pluginsDir, previousVersion, *count, std::move(scan->extraNames)};
}

}  // namespace vexto::install
