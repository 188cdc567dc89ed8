#pragma once
// Rules on entry names that keep an installation from failing half-way or writing what Windows would read
// otherwise: every component must be a name Windows stores as written (packages are made for Windows, so
// the rule holds on every system), must fit the file system's name length and must not be another name's
// alias, and no entry may need a path that another entry holds as a file or spells otherwise.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/plugin_layout.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace vexto::install {

// How the file system measures a name component: Windows in UTF-16 units, POSIX in bytes.
using NameUnit = platform::NameUnit;
inline constexpr std::size_t MAX_COMPONENT_LENGTH = 255;

// The installation's work names, which no package may use at its top (layout::isWorkName).
using layout::BACKUP_NAME;
using layout::COMMITTED_JOURNAL_NAME;
using layout::isWorkName;
using layout::JOURNAL_NAME;
using layout::LOCK_NAME;
using layout::STAGE_NAME;

// The components an enclosed path resolves to: separators "/" and "\", empty components and "." skipped,
// ".." taking one back.
using names::resolvedComponents;

// A component Windows stores under exactly that name: no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// the latter also with superscript 1-3, with any extension, in any case), no trailing dot or space, no
// character below U+0020 and none of < > : " | ? *.
bool isStorableOnWindows(std::string_view component);

// Every component of the enclosed path (apart from "." and "..") storable on Windows, within the length
// limit, free of control characters (U+007F too, on every system) and not in the form of a short (8.3)
// alias, which Windows and Wine may resolve to another name.
bool hasStorableComponents(std::string_view enclosedPath, NameUnit unit);

// Characters as Windows counts them in a path: UTF-16 units.
std::size_t utf16Length(std::string_view utf8);
// What a Mac's archiver adds beside the files (the "__MACOSX" folder, ".DS_Store" files): never plugin code,
// neither checked nor written.
bool isArchiveLitter(std::string_view enclosedPath);

// One entry as the clash rule sees it.
struct EntryPath {
  std::string_view enclosedPath;
  bool isDirectory = false;
};

// The index of the first entry that clashes with an earlier one, comparing resolved paths as Windows and
// Wine compare names (names::foldedName): a file where an earlier entry needs a folder, a folder (or
// something inside one) where an earlier entry is a file, a name spelt otherwise than an earlier entry
// spells the same name (Ä.rb beside ä.rb: one file on Windows, two on Linux), or a file entry that resolves
// to the folder itself. A file named twice is no clash, nor is a folder named twice. Entries without an
// enclosed path (absent) take no part.
//
// The paths are walked one depth at a time over a tree of components that holds one level, so memory grows
// with the number of entries and not with their depth. entryAt(i) must stay valid for the whole call.
std::optional<std::size_t> firstClash(std::size_t count,
                                      const std::function<std::optional<EntryPath>(std::size_t)>& entryAt);

}  // namespace vexto::install
