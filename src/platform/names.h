#pragma once
// How a path splits into names, and which names Windows takes for one another. Wine imitates Windows, and
// SketchUp under Wine sees a Linux folder through it, so these rules hold on both builds: a package made for
// Windows is judged the same everywhere.

#include <string>
#include <string_view>
#include <vector>

namespace vexto::names {

// A path separator as Windows reads paths: "/" and "\".
bool isSeparator(char c);
// Every component between separators, empty ones included: "a//b\" is {"a", "", "b", ""}.
std::vector<std::string_view> splitComponents(std::string_view path);
// The components as Windows resolves them before it looks at the disk: empty ones and "." dropped, ".."
// taking one back (never above the start).
std::vector<std::string_view> resolvedComponents(std::string_view path);

// The form under which two names are one file for Windows or Wine: Unicode case folding, simple and full
// (Ä/ä, Σ/σ/ς, K/U+212A Kelvin sign, ǅ/ǆ, ß/ss), after the simple upper-case mapping that Windows' upcase
// table applies (ı/I). Nothing is normalised: Windows keeps é and e + U+0301 apart. Ill-formed UTF-8 folds as
// U+FFFD, so it matches rather than hides.
std::string foldedName(std::string_view utf8);
bool sameName(std::string_view a, std::string_view b);

// A component in the form of a generated short (8.3) name: up to 8 characters, optionally a dot and up to
// 3 more, with a "~" among them (VXS~1, LONG~ELS.RB, Wine's _VXS~XXY). Windows and Wine answer to such a
// name for another, longer one in the same folder.
bool isShortNameAlias(std::string_view component);

// A control character: U+0001 to U+001F or U+007F (NUL is refused before names are read as text).
bool hasControlCharacter(std::string_view utf8);

}  // namespace vexto::names
