#include "session/targets.h"

#include <algorithm>

#include "layout/plugin_layout.h"

namespace vexto::session {

TargetList targetList(const std::vector<detect::InstallTarget>& ticked, const std::vector<fs::path>& picked,
                      const std::vector<std::optional<std::string>>& pickedVersions) {
  TargetList list;
  const auto add = [&list](const fs::path& dir, const std::optional<std::string>& previous,
                           TargetScope scope) {
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&dir](const Target& known) { return samePath(known.pluginsDir, dir); });
    if (!listed) list.push_back({dir, scope, previous});
  };
  for (const detect::InstallTarget& target : ticked)
    add(target.pluginsDir, target.installedVersion, TargetScope::Detected);
  for (std::size_t i = 0; i < picked.size(); ++i)
    add(picked[i], i < pickedVersions.size() ? pickedVersions[i] : std::nullopt, TargetScope::HandPicked);
  return list;
}

std::vector<fs::path> targetDirs(const TargetList& targets) {
  std::vector<fs::path> dirs;
  for (const Target& target : targets) dirs.push_back(target.pluginsDir);
  return dirs;
}

std::vector<fs::path> uninstallTargetList(platform::FileSystem& files,
                                          const std::vector<detect::InstallTarget>& detected,
                                          const std::vector<fs::path>& named) {
  std::vector<fs::path> dirs;
  const auto add = [&dirs](const fs::path& dir) {
    if (std::none_of(dirs.begin(), dirs.end(),
                     [&dir](const fs::path& known) { return samePath(known, dir); }))
      dirs.push_back(dir);
  };
  for (const detect::InstallTarget& target : detected)
    if (holdsVexto(files, target.pluginsDir)) add(target.pluginsDir);
  for (const fs::path& dir : named) add(dir);
  return dirs;
}

bool holdsVexto(platform::FileSystem& files, const fs::path& pluginsDir) {
  for (const std::string& spelling : layout::spellingsIn(files, pluginsDir, layout::VEXTO_DIR))
    if (files.pathKind(platform::joinPath(pluginsDir, spelling)) == platform::PathKind::Directory)
      return true;
  return !layout::spellingsIn(files, pluginsDir, layout::ENTRY_FILE).empty();
}

bool samePath(const fs::path& a, const fs::path& b) {
  auto next = [](fs::path::const_iterator it, fs::path::const_iterator end) {
    while (it != end && it->empty()) ++it;
    return it;
  };
  auto ia = next(a.begin(), a.end());
  auto ib = next(b.begin(), b.end());
  while (ia != a.end() && ib != b.end()) {
    if (*ia != *ib) return false;
    ia = next(++ia, a.end());
    ib = next(++ib, b.end());
  }
  return ia == a.end() && ib == b.end();
}

}  // namespace vexto::session
