#include "layout/plugin_layout.h"

#include <algorithm>

#include "platform/names.h"

namespace vexto::layout {

std::string backupName(int slot) {
  std::string name(BACKUP_NAME);
  if (slot > 0) name += static_cast<char>('0' + slot);
  return name;
}

bool isWorkName(std::string_view component) {
  if (names::isShortNameAlias(component)) return true;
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

bool passesLayoutTest(std::string_view enclosedPath) {
  return enclosedPath.starts_with(ENTRY_FILE) || enclosedPath.starts_with("Vexto/") ||
         enclosedPath.starts_with("Vexto\\");
}

bool keepsLayoutKinds(const std::vector<std::string_view>& resolved, bool isDirectory) {
  if (resolved.empty()) return true;
  const bool isFolder = isDirectory || resolved.size() > 1;
  if (isVextoDir(resolved.front())) return isFolder;
  if (isEntryFile(resolved.front())) return !isFolder;
  return true;
}

}  // namespace vexto::layout
