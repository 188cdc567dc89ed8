#include "install/entry_rules.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace vexto::install {

namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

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

}  // namespace

std::vector<std::string_view> resolvedComponents(std::string_view enclosedPath) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= enclosedPath.size()) {
    std::size_t end = start;
    while (end < enclosedPath.size() && !isSeparator(enclosedPath[end])) ++end;
    const std::string_view component = enclosedPath.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  return components;
}

bool isStorableOnWindows(std::string_view component) {
  if (component.empty() || component.back() == '.' || component.back() == ' ') return false;
  for (const char c : component) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  return !isDeviceName(component);
}

bool hasStorableComponents(std::string_view enclosedPath, NameUnit unit) {
  std::size_t start = 0;
  while (start <= enclosedPath.size()) {
    std::size_t end = start;
    while (end < enclosedPath.size() && !isSeparator(enclosedPath[end])) ++end;
    const std::string_view component = enclosedPath.substr(start, end - start);
    if (!component.empty() && component != "." && component != "..") {
      if (!isStorableOnWindows(component) || componentLength(component, unit) > MAX_COMPONENT_LENGTH)
        return false;
    }
    start = end + 1;
  }
  return true;
}

bool isWorkName(std::string_view component) {
  for (const std::string_view name :
       {STAGE_NAME, BACKUP_NAME, JOURNAL_NAME, COMMITTED_JOURNAL_NAME, LOCK_NAME})
    if (component.size() == name.size() && text::startsWithNoCase(component, name)) return true;
  return false;
}

std::size_t utf16Length(std::string_view utf8) {
  return text::utf8ToUtf16(utf8).size();
}

bool EntryTree::add(std::string_view enclosedPath, bool isDirectory) {
  const std::vector<std::string_view> components = resolvedComponents(enclosedPath);
  // A file entry that resolves to the folder itself ("Vexto/..") cannot be written.
  if (components.empty()) return isDirectory;
  std::string key;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) key += '/';
    std::transform(components[i].begin(), components[i].end(), std::back_inserter(key), foldAscii);
    const bool last = i + 1 == components.size();
    const Kind kind = last && !isDirectory ? Kind::File : Kind::Directory;
    const auto [it, inserted] = kinds_.try_emplace(key, kind);
    if (!inserted && it->second != kind) return false;
  }
  return true;
}

}  // namespace vexto::install
