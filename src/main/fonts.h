#pragma once
// The window's fonts as a table of named fonts plus, per family, the names tried in turn for each glyph.
// The toolkit layer bakes this set; installCjkFont appends a Chinese font to it.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vexto::app {

struct NamedFont {
  std::string name;
  // The whole font file, never copied (megabytes cost start-up time): the font compiled into the program
  // where it lies, a file as the system maps it; kept alive by owner.
  std::string_view bytes;
  std::shared_ptr<const void> owner;
  int faceIndex = 0;
};

inline constexpr const char* PROPORTIONAL = "proportional";
inline constexpr const char* CJK_FONT_NAME = "system_cjk";
inline constexpr const char* UI_FONT_NAME = "system_ui";

struct FontSet {
  std::vector<NamedFont> fonts;
  std::map<std::string, std::vector<std::string>> families;

  const NamedFont* font(const std::string& name) const;
  // The fonts of a family in the order they are tried.
  std::vector<const NamedFont*> family(const std::string& name) const;
};

// The program's own default: the UI font compiled into the program.
FontSet defaultFontSet();

// Reads the first readable candidate of the desktop whole, adds it as "system_cjk" (replacing one of
// that name) and appends it to the family. False, with the set unchanged, when none can be read.
bool installCjkFont(FontSet& fonts, platform::FileSystem& files, platform::Desktop& desktop);
// The same with the candidates already asked for.
bool installCjkFont(FontSet& fonts, platform::FileSystem& files,
                    const std::vector<platform::FontFile>& candidates);
// Puts the first readable candidate first in the family as "system_ui": Latin text in the system's own UI
// font, with the compiled-in font behind it for what that one lacks. False, unchanged, when none is read.
bool installUiFont(FontSet& fonts, platform::FileSystem& files,
                   const std::vector<platform::FontFile>& candidates);

}  // namespace vexto::app
