#include "install/entry_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>

#include "platform/text.h"

namespace vexto::install {

namespace {

char foldAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The part of a component Windows checks for a device name: up to the first dot, trailing spaces dropped.
bool isDeviceName(std::string_view component) {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(), foldAscii);
  static constexpr std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(PLAIN.begin(), PLAIN.end(), base) != PLAIN.end()) return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" ||
         digit == "\u00B2" || digit == "\u00B3";
}

std::size_t componentLength(std::string_view component, NameUnit unit) {
  return unit == NameUnit::Utf16 ? utf16Length(component) : component.size();
}

bool isNavigation(std::string_view component) {
  return component.empty() || component == "." || component == "..";
}

std::uint64_t hashFolded(std::string_view component) {
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (const char c : names::foldedName(component)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

// One node of the level being walked: a name below a node of the level above.
struct NodeKey {
  std::uint32_t parent;
  std::uint64_t foldedHash;
  std::string_view name;  // as the first entry to reach the node spells it
};
struct NodeKeyHash {
  std::size_t operator()(const NodeKey& key) const {
    return static_cast<std::size_t>(key.foldedHash ^ (std::uint64_t{key.parent} * 0x9E3779B97F4A7C15u));
  }
};
struct NodeKeyEqual {
  bool operator()(const NodeKey& a, const NodeKey& b) const {
    return a.parent == b.parent && a.foldedHash == b.foldedHash && names::sameName(a.name, b.name);
  }
};

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

struct Node {
  std::string_view spelling;
  std::size_t firstFile = NONE;    // the first entry that is a file here
  std::size_t firstFolder = NONE;  // the first entry that needs a folder here
};

// An entry on its way down: the resolved path's text (components between single separators) and how far
// it has been read.
struct Walk {
  std::size_t index;
  std::string_view path;
  std::size_t position = 0;
  bool isDirectory;
  std::uint32_t node = 0;
};

}  // namespace

bool isStorableOnWindows(std::string_view component) {
  if (component.empty() || component.back() == '.' || component.back() == ' ') return false;
  for (const char c : component) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  return !isDeviceName(component);
}

bool hasStorableComponents(std::string_view enclosedPath, NameUnit unit) {
  for (const std::string_view component : names::splitComponents(enclosedPath)) {
    if (isNavigation(component)) continue;
    if (!isStorableOnWindows(component) || componentLength(component, unit) > MAX_COMPONENT_LENGTH ||
        names::hasControlCharacter(component) || names::isShortNameAlias(component))
      return false;
  }
  return true;
}

std::size_t utf16Length(std::string_view utf8) {
  return text::utf8ToUtf16(utf8).size();
}

std::optional<std::size_t> firstClash(std::size_t count,
                                      const std::function<std::optional<EntryPath>(std::size_t)>& entryAt) {
  std::size_t first = NONE;
  std::deque<std::string> resolvedTexts;  // for the few paths whose text is not already resolved
  std::vector<Walk> walks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<EntryPath> entry = entryAt(i);
    if (!entry) continue;
    std::string_view path = entry->enclosedPath;
    const std::vector<std::string_view> split = names::splitComponents(path);
    if (std::any_of(split.begin(), split.end(), isNavigation)) {
      std::string resolved;
      for (const std::string_view component : names::resolvedComponents(path)) {
        if (!resolved.empty()) resolved += '/';
        resolved += component;
      }
      path = resolvedTexts.emplace_back(std::move(resolved));
    }
    if (path.empty()) {
      // A file entry that resolves to the folder itself ("Vexto/..") cannot be written.
      if (!entry->isDirectory) first = std::min(first, i);
      continue;
    }
    walks.push_back({i, path, 0, entry->isDirectory});
  }

  // Level by level: the entries still deeper, in archive order, each taking its next component. An entry
  // can only clash with an earlier one, so none at or after the first clash found needs walking on.
  std::unordered_map<NodeKey, std::uint32_t, NodeKeyHash, NodeKeyEqual> level;
  std::vector<Node> nodes;
  while (!walks.empty()) {
    level.clear();
    nodes.clear();
    std::size_t kept = 0;
    for (Walk& walk : walks) {
      if (walk.index >= first) break;
      const std::size_t end = std::min(walk.path.find_first_of("/\\", walk.position), walk.path.size());
      const std::string_view name = walk.path.substr(walk.position, end - walk.position);
      const bool last = end == walk.path.size();
      const auto [found, added] = level.try_emplace(NodeKey{walk.node, hashFolded(name), name},
                                                    static_cast<std::uint32_t>(nodes.size()));
      if (added) nodes.push_back({name});
      Node& node = nodes[found->second];
      if (node.spelling != name) first = std::min(first, walk.index);
      std::size_t& firstOfKind = last && !walk.isDirectory ? node.firstFile : node.firstFolder;
      firstOfKind = std::min(firstOfKind, walk.index);
      if (node.firstFile != NONE && node.firstFolder != NONE)
        first = std::min(first, std::max(node.firstFile, node.firstFolder));
      if (last) continue;
      walk.node = found->second;
      walk.position = end + 1;
      walks[kept++] = walk;
    }
    walks.resize(kept);
  }
  if (first == NONE) return std::nullopt;
  return first;
}

bool isArchiveLitter(std::string_view enclosedPath) {
  const std::vector<std::string_view> components = resolvedComponents(enclosedPath);
  return !components.empty() && (components.front() == "__MACOSX" || components.back() == ".DS_Store");
}

}  // namespace vexto::install
