#pragma once
// Rules on entry names that keep an installation from failing half-way: every component must be a name
// Windows stores as written (packages are made for Windows, so the rule holds on every system), must fit the
// file system's name length, and no entry may need a path that another entry holds as a file.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vexto::install {

// How the file system measures a name component: Windows in UTF-16 units, POSIX in bytes.
using NameUnit = platform::NameUnit;
inline constexpr std::size_t MAX_COMPONENT_LENGTH = 255;

// Names an installation keeps for its own work in a Plugins folder (staging, backup, journal, the lock that
// keeps a second run out): no package may put anything there under these names, in any case.
inline constexpr std::string_view STAGE_NAME = ".vxs";
inline constexpr std::string_view BACKUP_NAME = ".vxb";
inline constexpr std::string_view JOURNAL_NAME = ".vxj";
inline constexpr std::string_view COMMITTED_JOURNAL_NAME = ".vxc";
inline constexpr std::string_view LOCK_NAME = ".vxl";
bool isWorkName(std::string_view component);

// The components an enclosed path resolves to: separators "/" and "\", empty components and "." skipped,
// ".." taking one back.
std::vector<std::string_view> resolvedComponents(std::string_view enclosedPath);

// A component Windows stores under exactly that name: no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// the latter also with superscript 1-3, with any extension, in any case), no trailing dot or space, no
// character below U+0020 and none of < > : " | ? *.
bool isStorableOnWindows(std::string_view component);

// Every component of the enclosed path (apart from "." and "..") storable and within the length limit.
bool hasStorableComponents(std::string_view enclosedPath, NameUnit unit);

// Characters as Windows counts them in a path: UTF-16 units.
std::size_t utf16Length(std::string_view utf8);

// The entries' resolved paths, compared as Windows compares names (ASCII letters without regard to case).
class EntryTree {
 public:
  // False when the entry clashes with an earlier one: a file where an earlier entry needs a folder, or a
  // folder (or something inside one) where an earlier entry is a file. A file named twice is no clash, nor
  // is a folder named twice.
  bool add(std::string_view enclosedPath, bool isDirectory);

 private:
  enum class Kind { File, Directory };
  std::map<std::string, Kind> kinds_;
};

}  // namespace vexto::install
