/*
 * Matches names found in a package or on disk against the plugin's own names and the installer's
 * work names. Most checks go through names::sameName, while passesLayoutTest compares bytes, so
 * "vexto.rb" fails that test yet still counts as the entry file. No state is kept between calls.
 */
#include "layout/plugin_layout.h"

#include <algorithm>

#include "platform/names.h"

namespace vexto::layout {

std::string backupName(int slot) {
  std::string name(BACKUP_NAME);
  // One character is enough because BACKUP_SLOTS is 10: slot 9 gives ".vxb9", while slot 10 would
  // give ".vxb:".
  if (slot > 0) name += static_cast<char>('0' + slot);
  return name;
}

bool isWorkName(std::string_view component) {
  return names::isShortNameAlias(component) || spellsWorkName(component);
}

bool spellsWorkName(std::string_view component) {
  // Starts at 1, since the name of slot 0 is already in WORK_NAMES.
  for (int slot = 1; slot < BACKUP_SLOTS; ++slot)
    if (names::sameName(component, backupName(slot))) return true;
  return std::any_of(WORK_NAMES.begin(), WORK_NAMES.end(),
                     [&](std::string_view name) { return names::sameName(component, name); });
}

bool isVextoDir(std::string_view component) {
  return names::sameName(component, VEXTO_DIR);
}

bool isEntryFile(std::string_view component) {
  return names::sameName(component, ENTRY_FILE);
}

std::vector<std::string> spellingsIn(platform::FileSystem& files, const std::filesystem::path& dir,
                                     std::string_view name) {
  std::vector<std::filesystem::path> listed;
  if (files.listDirectory(dir, listed)) return {};
  std::vector<std::string> found;
  for (const std::filesystem::path& entry : listed) {
    std::string spelling = platform::pathToText(entry);
    if (spelling == name)
      found.insert(found.begin(), std::move(spelling));
    else if (names::sameName(spelling, name))
      found.push_back(std::move(spelling));
  }
  return found;
}

bool passesLayoutTest(std::string_view enclosedPath) {
  // Without a separator cut is npos and first is the whole path, so a bare "Vexto" is refused.
  const std::size_t cut = enclosedPath.find_first_of("/\\");
  const std::string_view first = enclosedPath.substr(0, cut);
  return first == ENTRY_FILE || (first == VEXTO_DIR && cut != std::string_view::npos);
}

bool keepsLayoutKinds(const std::vector<std::string_view>& resolved, bool isDirectory) {
  if (resolved.empty()) return true;
  // A second component makes the first one a folder, so "Vexto.rb/x" is refused even as a file
  // entry.
  const bool isFolder = isDirectory || resolved.size() > 1;
  if (isVextoDir(resolved.front())) return isFolder;
  if (isEntryFile(resolved.front())) return !isFolder;
  return true;
}

}  // namespace vexto::layout
