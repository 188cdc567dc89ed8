#include "install/install.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/entry_rules.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t COPY_BUFFER_SIZE = 8192;
constexpr std::size_t MAX_JOURNAL_BYTES = 1u << 20;
constexpr std::string_view JOURNAL_HEADER = "vexto-journal 1";
constexpr std::string_view JOURNAL_END = "end";
constexpr std::string_view VEXTO_DIR = "Vexto";
constexpr std::string_view ENTRY_FILE = "Vexto.rb";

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
  return a.size() == b.size() && text::startsWithNoCase(a, b);
}

// The installation's own work beside the package's names, inside the Plugins folder: the same volume, so
// that every move is a rename.
struct WorkPaths {
  explicit WorkPaths(const fs::path& pluginsDir)
      : dir(pluginsDir),
        stage(platform::joinPath(pluginsDir, STAGE_NAME)),
        backup(platform::joinPath(pluginsDir, BACKUP_NAME)),
        journal(platform::joinPath(pluginsDir, JOURNAL_NAME)),
        committed(platform::joinPath(pluginsDir, COMMITTED_JOURNAL_NAME)) {}
  fs::path dir, stage, backup, journal, committed;
};

// One top-level name of the Plugins folder that a swap replaces.
struct SwapName {
  std::string name;  // one component
  bool hadOld = false;
  bool hasNew = false;
  bool newIsDirectory = false;
};

std::string previousVersionFailure(const fs::path& path, const std::error_code& error) {
  return "无法删除旧版本目录 " + text(path) + "：" + platform::errorText(error) +
         "\n请确认 SketchUp 已完全退出。";
}
std::string entryFileFailure(const fs::path& path, const std::error_code& error) {
  return "无法删除旧入口文件 " + text(path) + "：" + platform::errorText(error);
}
// The installation's own bookkeeping in the Plugins folder failed.
std::string pluginsDirFailure(const fs::path& pluginsDir, const std::error_code& error) {
  return "无法写入 " + text(pluginsDir) + "：" + platform::errorText(error);
}

// The message for a name that could not be moved, worded as what the user knows: the old Vexto or entry file
// that could not be taken away, or the new file or folder that could not be written.
std::string moveFailure(const fs::path& pluginsDir, const SwapName& swap, bool oldOne,
                        const std::error_code& error) {
  const fs::path path = platform::joinPath(pluginsDir, swap.name);
  if (oldOne && sameName(swap.name, VEXTO_DIR)) return previousVersionFailure(path, error);
  if (oldOne && sameName(swap.name, ENTRY_FILE)) return entryFileFailure(path, error);
  const std::string what = !oldOne && swap.newIsDirectory ? "无法创建目录 " : "无法写入 ";
  return what + text(path) + "：" + platform::errorText(error);
}

std::error_code removeAny(platform::Platform& platform, const fs::path& path) {
  switch (platform.pathKind(path)) {
    case PathKind::Missing:
      return {};
    case PathKind::Directory:
      return platform.removeDirectoryTree(path);
    default:
      return platform.removeFile(path);
  }
}

// Removes the stage and the backup; the first failure, if any.
std::error_code removeWorkFolders(platform::Platform& platform, const WorkPaths& work) {
  const std::error_code stage = removeAny(platform, work.stage);
  const std::error_code backup = removeAny(platform, work.backup);
  return stage ? stage : backup;
}

std::string journalText(const std::vector<SwapName>& names) {
  std::string journal = std::string(JOURNAL_HEADER) + "\n";
  for (const SwapName& swap : names)
    journal += std::string(swap.hadOld ? "o" : "-") + (swap.hasNew ? "n" : "-") + "\t" + swap.name + "\n";
  return journal + std::string(JOURNAL_END) + "\n";
}

// The names of a journal, or nothing when it is not complete: then it was cut off while being written,
// before anything was moved.
std::optional<std::vector<SwapName>> parseJournal(std::string_view journal) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < journal.size();) {
    const std::size_t end = journal.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(journal.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2 || lines.front() != JOURNAL_HEADER || lines.back() != JOURNAL_END) return std::nullopt;
  std::vector<SwapName> names;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.size() < 4 || line[2] != '\t') return std::nullopt;
    SwapName swap{std::string(line.substr(3)), line[0] == 'o', line[1] == 'n', false};
    // One component: a journal can never move anything outside the Plugins folder.
    if (swap.name.find_first_of("/\\") != std::string::npos || swap.name == "." || swap.name == "..")
      return std::nullopt;
    names.push_back(std::move(swap));
  }
  return names;
}

std::error_code readJournal(platform::Platform& platform, const fs::path& path, std::string& bytes) {
  std::error_code error;
  auto file = platform.openFileForReading(path, error);
  if (!file) return error;
  bytes.assign(MAX_JOURNAL_BYTES, '\0');
  std::size_t got = 0;
  error = file->read(bytes.data(), bytes.size(), got);
  bytes.resize(got);
  return error;
}

// Puts every name back as it was before the swap: a new one that was moved in goes back to the stage, the
// old one comes back from the backup. Each step looks at the disk first, so running it again (after a crash
// during an earlier roll-back) is safe. The first failure, with the name it concerns.
Status rollBack(platform::Platform& platform, const WorkPaths& work, const std::vector<SwapName>& names) {
  std::optional<std::string> failure;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const fs::path live = platform::joinPath(work.dir, it->name);
    const fs::path staged = platform::joinPath(work.stage, it->name);
    const fs::path backedUp = platform::joinPath(work.backup, it->name);
    if (it->hasNew && platform.pathKind(staged) == PathKind::Missing &&
        platform.pathKind(live) != PathKind::Missing) {
      if (const std::error_code error = platform.renamePath(live, staged)) {
        if (!failure) failure = moveFailure(work.dir, *it, true, error);
        continue;
      }
    }
    if (platform.pathKind(backedUp) != PathKind::Missing) {
      if (const std::error_code error = platform.renamePath(backedUp, live))
        if (!failure) failure = moveFailure(work.dir, *it, true, error);
    }
  }
  if (failure) return Error{std::move(*failure)};
  return {};
}

// Undoes a swap that failed part-way and clears the stage and the backup. The journal goes first once
// everything is back, so that a crash from here on leaves nothing to undo; if something could not be put
// back the journal stays for the next run.
void abandonSwap(platform::Platform& platform, const WorkPaths& work, const std::vector<SwapName>& names) {
  if (!rollBack(platform, work, names)) return;
  if (removeAny(platform, work.journal)) return;
  (void)platform.flushDirectory(work.dir);
  (void)removeWorkFolders(platform, work);
}

Status writeJournal(platform::Platform& platform, const WorkPaths& work, const std::vector<SwapName>& names) {
  std::error_code error;
  auto file = platform.openFileForWriting(work.journal, platform::WriteMode::ReplaceThenFlush, error);
  if (!file) return Error{pluginsDirFailure(work.dir, error)};
  if (!(error = file->write(journalText(names))) && !(error = file->flush()) && !(error = file->close()))
    error = platform.flushDirectory(work.dir);
  if (error) {
    file.reset();
    (void)removeAny(platform, work.journal);
    return Error{pluginsDirFailure(work.dir, error)};
  }
  return {};
}

// Moves each old name aside into the backup and each staged one into place, names in order; on failure
// everything is moved back. The journal, on the disk before the first rename, lets a later run do the same
// after a crash; once every rename is done it is marked committed, and only then is the backup deleted. A
// backup that cannot be deleted now stays for the next run.
Status swapIntoPlace(platform::Platform& platform, const WorkPaths& work, std::vector<SwapName> names) {
  std::erase_if(names, [](const SwapName& swap) { return !swap.hadOld && !swap.hasNew; });
  if (names.empty()) {
    (void)removeWorkFolders(platform, work);
    return {};
  }
  if (const std::error_code error = platform.createDirectories(work.backup)) {
    (void)removeWorkFolders(platform, work);
    return Error{pluginsDirFailure(work.dir, error)};
  }
  if (auto written = writeJournal(platform, work, names); !written) {
    (void)removeWorkFolders(platform, work);
    return written;
  }
  for (const SwapName& swap : names) {
    const fs::path live = platform::joinPath(work.dir, swap.name);
    if (swap.hadOld) {
      std::error_code error;
      // A folder whose files are held open cannot be taken away on Windows; ask before moving it.
      if (platform.pathKind(live) == PathKind::Directory) error = platform.checkNothingHeldOpen(live);
      if (!error) error = platform.renamePath(live, platform::joinPath(work.backup, swap.name));
      if (error) {
        abandonSwap(platform, work, names);
        return Error{moveFailure(work.dir, swap, true, error)};
      }
    }
    if (swap.hasNew) {
      if (const std::error_code error =
              platform.renamePath(platform::joinPath(work.stage, swap.name), live)) {
        abandonSwap(platform, work, names);
        return Error{moveFailure(work.dir, swap, false, error)};
      }
    }
  }
  std::error_code error = platform.flushDirectory(work.dir);
  if (!error) error = platform.renamePath(work.journal, work.committed);
  if (error) {
    abandonSwap(platform, work, names);
    return Error{pluginsDirFailure(work.dir, error)};
  }
  (void)platform.flushDirectory(work.dir);
  if (!removeWorkFolders(platform, work)) (void)removeAny(platform, work.committed);
  return {};
}

// The kinds the previous version's names must have: a file named Vexto or a folder named Vexto.rb is not a
// Vexto to replace, and stops the installation before anything changes. A link of either name goes as a link.
Status checkPreviousKinds(platform::Platform& platform, const fs::path& pluginsDir) {
  const fs::path vextoDir = platform::joinPath(pluginsDir, VEXTO_DIR);
  const PathKind dirKind = platform.pathKind(vextoDir);
  if (dirKind == PathKind::File || dirKind == PathKind::Other)
    return Error{
        previousVersionFailure(vextoDir, platform::fileFaultError(platform::FileFault::NotADirectory))};
  const fs::path entryFile = platform::joinPath(pluginsDir, ENTRY_FILE);
  if (platform.pathKind(entryFile) == PathKind::Directory)
    return Error{entryFileFailure(entryFile, platform::fileFaultError(platform::FileFault::IsADirectory))};
  return {};
}

// Every top-level name in the stage, then Vexto and Vexto.rb when the package has none of that name: the old
// ones go in any case. The folder first, the entry file last, so that a new entry file never appears before
// what it loads.
Result<std::vector<SwapName>> namesToSwap(platform::Platform& platform, const WorkPaths& work) {
  std::vector<fs::path> listed;
  if (const std::error_code error = platform.listDirectory(work.stage, listed))
    return Error{pluginsDirFailure(work.dir, error)};
  std::vector<std::string> names;
  for (const fs::path& name : listed) names.push_back(text(name));
  for (const std::string_view fixed : {VEXTO_DIR, ENTRY_FILE})
    if (platform.pathKind(platform::joinPath(work.stage, fixed)) == PathKind::Missing)
      names.emplace_back(fixed);
  const auto rank = [](const std::string& name) {
    return sameName(name, VEXTO_DIR) ? 0 : sameName(name, ENTRY_FILE) ? 2 : 1;
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
  });
  std::vector<SwapName> swaps;
  for (std::string& name : names) {
    const PathKind staged = platform.pathKind(platform::joinPath(work.stage, name));
    const bool hadOld = platform.pathKind(platform::joinPath(work.dir, name)) != PathKind::Missing;
    swaps.push_back({std::move(name), hadOld, staged != PathKind::Missing, staged == PathKind::Directory});
  }
  return swaps;
}

}  // namespace

Status recoverInterruptedInstall(platform::Platform& platform, const fs::path& pluginsDir) {
  const WorkPaths work(pluginsDir);
  const fs::path vextoDir = platform::joinPath(pluginsDir, VEXTO_DIR);
  if (platform.pathKind(work.committed) != PathKind::Missing) {
    // Every rename was done: only the clearing up is left.
    if (const std::error_code error = removeWorkFolders(platform, work))
      return Error{previousVersionFailure(vextoDir, error)};
    (void)removeAny(platform, work.journal);
    (void)removeAny(platform, work.committed);
    return {};
  }
  if (platform.pathKind(work.journal) != PathKind::Missing) {
    std::string journal;
    if (const std::error_code error = readJournal(platform, work.journal, journal))
      return Error{pluginsDirFailure(pluginsDir, error)};
    // A journal cut off while being written: nothing was moved yet.
    if (const auto names = parseJournal(journal)) {
      if (auto back = rollBack(platform, work, *names); !back) return back;
    }
    if (const std::error_code error = removeAny(platform, work.journal))
      return Error{pluginsDirFailure(pluginsDir, error)};
    (void)platform.flushDirectory(pluginsDir);
  }
  if (const std::error_code error = removeWorkFolders(platform, work))
    return Error{previousVersionFailure(vextoDir, error)};
  return {};
}

Result<bool> removePreviousVersion(platform::Platform& platform, const fs::path& pluginsDir) {
  if (platform.pathKind(pluginsDir) == PathKind::Missing) return false;
  if (auto recovered = recoverInterruptedInstall(platform, pluginsDir); !recovered)
    return std::move(recovered).takeError();
  if (auto kinds = checkPreviousKinds(platform, pluginsDir); !kinds) return std::move(kinds).takeError();
  std::vector<SwapName> names;
  for (const std::string_view fixed : {VEXTO_DIR, ENTRY_FILE})
    if (platform.pathKind(platform::joinPath(pluginsDir, fixed)) != PathKind::Missing)
      names.push_back({std::string(fixed), true, false, false});
  if (names.empty()) return false;
  if (auto swapped = swapIntoPlace(platform, WorkPaths(pluginsDir), std::move(names)); !swapped)
    return std::move(swapped).takeError();
  return true;
}

Result<std::uint64_t> extractPackage(platform::Platform& platform, PackageArchive& archive,
                                     const fs::path& dir, const fs::path& shownAs) {
  const fs::path& shownDir = shownAs.empty() ? dir : shownAs;
  std::uint64_t count = 0;
  std::vector<char> buffer(COPY_BUFFER_SIZE);
  fs::path lastParent;
  const std::uint64_t entries = archive.entryCount();
  for (std::uint64_t i = 0; i < entries; ++i) {
    auto entry = archive.openEntry(i);
    if (!entry) return Error{"解压失败：" + entry.error()};
    const std::string name = archive.entryName(i);
    const auto enclosed = enclosedEntryPath(name);
    if (!enclosed) continue;
    // Written where Windows would put it, ".." resolved by name: the path never depends on what a folder
    // link on the way points to.
    std::string resolved;
    for (const std::string_view component : resolvedComponents(*enclosed)) {
      if (!resolved.empty()) resolved += '/';
      resolved += component;
    }
    const fs::path out = resolved.empty() ? dir : platform::joinPath(dir, resolved);
    const fs::path shown = platform::joinWindowsRelative(shownDir, *enclosed);
    const char last = name.empty() ? '\0' : name.back();
    if (last == '/' || last == '\\') {
      if (const std::error_code error = platform.createDirectories(out))
        return Error{"无法创建目录 " + text(shown) + "：" + platform::errorText(error)};
      continue;
    }
    // Packages hold many files per folder: a folder made for the previous file needs no second look.
    const fs::path parent = parentOf(out);
    if (parent != lastParent) {
      if (const std::error_code error = platform.createDirectories(parent))
        return Error{"无法创建目录 " + text(parentOf(shown)) + "：" + platform::errorText(error)};
      lastParent = parent;
    }
    std::error_code error;
    auto file = platform.openFileForWriting(out, platform::WriteMode::ReplaceThenFlush, error);
    if (!file) return Error{"无法写入 " + text(shown) + "：" + platform::errorText(error)};
    std::string failure;
    for (;;) {
      auto got = entry->read(buffer.data(), buffer.size());
      if (!got) {
        failure = got.error();
        break;
      }
      if (*got == 0) break;
      if ((error = file->write(std::string_view(buffer.data(), *got)))) {
        failure = platform::errorText(error);
        break;
      }
    }
    if ((error = file->close()) && failure.empty()) failure = platform::errorText(error);
    if (!failure.empty()) return Error{"写入 " + text(shown) + " 失败：" + failure};
    ++count;
  }
  return count;
}

Result<InstallOutcome> installPackage(platform::Platform& platform, const fs::path& packagePath,
                                      const fs::path& pluginsDir,
                                      const std::optional<std::string>& previousVersion) {
  auto archive = openPackage(platform, packagePath);
  if (!archive) return std::move(archive).takeError();
  auto scan = scanPackage(*archive);
  if (!scan) return std::move(scan).takeError();
  if (auto fits = checkFreeSpace(platform, pluginsDir, *scan); !fits) return std::move(fits).takeError();
  if (const std::error_code error = platform.createDirectories(pluginsDir))
    return Error{"无法创建插件目录 " + text(pluginsDir) + "：" + platform::errorText(error)};
  if (auto fits = checkInstallPathLength(pluginsDir, *scan); !fits) return std::move(fits).takeError();
  if (auto recovered = recoverInterruptedInstall(platform, pluginsDir); !recovered)
    return std::move(recovered).takeError();
  if (auto kinds = checkPreviousKinds(platform, pluginsDir); !kinds) return std::move(kinds).takeError();

  const WorkPaths work(pluginsDir);
  const auto discardStage = [&](Error error) {
    (void)removeWorkFolders(platform, work);
    return error;
  };
  if (const std::error_code error = platform.createDirectories(work.stage))
    return discardStage(Error{pluginsDirFailure(pluginsDir, error)});
  auto count = extractPackage(platform, *archive, work.stage, pluginsDir);
  if (!count) return discardStage(std::move(count).takeError());
  // On the disk before anything is renamed: a power cut must not leave a renamed file without its data.
  if (const std::error_code error = platform.flushTree(work.stage))
    return discardStage(Error{pluginsDirFailure(pluginsDir, error)});
  auto names = namesToSwap(platform, work);
  if (!names) return discardStage(std::move(names).takeError());
  if (auto swapped = swapIntoPlace(platform, work, std::move(*names)); !swapped)
    return std::move(swapped).takeError();
  return InstallOutcome{pluginsDir, previousVersion, *count};
}

}  // namespace vexto::install
