// The journal: what a swap is about to change, on the disk before the first rename, so that a run cut short
// is finished or undone by the next.
#include <algorithm>
#include <charconv>

#include "install/swap.h"

namespace vexto::install {

namespace {

constexpr std::size_t MAX_JOURNAL_BYTES = 1u << 20;
// Version 3 adds the backup's name; a journal whose backup is BACKUP_NAME is still written as version 2, so
// that an older installer can finish it too.
constexpr std::string_view JOURNAL_HEADER = "vexto-journal 2";
constexpr std::string_view JOURNAL_HEADER_WITH_BACKUP = "vexto-journal 3";
constexpr std::string_view JOURNAL_BACKUP = "backup\t";
constexpr std::string_view JOURNAL_END = "end";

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

}  // namespace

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

}  // namespace vexto::install
