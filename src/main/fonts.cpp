/*
 * Builds the font table and the order in which a family's fonts are tried. defaultFontSet gives
 * the compiled-in font; the install functions then add a system font on either side of it, UI in
 * front and Chinese behind, so they may run in either order. Both leave the set alone until a
 * candidate has been opened.
 */
#include "main/fonts.h"

#include <algorithm>
#include <optional>
#include <string>

#include "main/embedded_font.h"

namespace vexto::app {

namespace {

// The largest Chinese fonts are some tens of megabytes; a file beyond this is not one to load whole.
constexpr std::size_t MAX_FONT_FILE_BYTES = 512u << 20;

}  // namespace

// The pointer goes into the fonts vector, so installing a font afterwards may leave it dangling.
const NamedFont* FontSet::font(const std::string& name) const {
  for (const auto& f : fonts)
    if (f.name == name) return &f;
  return nullptr;
}

// Names in the list that have no font are skipped, and an unknown family gives an empty list. The
// pointers last as long as those of font().
std::vector<const NamedFont*> FontSet::family(const std::string& name) const {
  std::vector<const NamedFont*> out;
  const auto it = families.find(name);
  if (it == families.end()) return out;
  for (const auto& fontName : it->second)
    if (const auto* f = font(fontName)) out.push_back(f);
  return out;
}

FontSet defaultFontSet() {
  FontSet set;
  const auto ui = embeddedUiFont();
  // No owner is needed: these bytes are part of the program and last as long as it runs.
  set.fonts.push_back({"ui", {reinterpret_cast<const char*>(ui.data()), ui.size()}, nullptr, 0});
  set.families[PROPORTIONAL] = {"ui"};
  return set;
}

bool installCjkFont(FontSet& fonts, platform::FileSystem& files, platform::Desktop& desktop) {
  return installCjkFont(fonts, files, desktop.cjkFontCandidates());
}

bool installUiFont(FontSet& fonts, platform::FileSystem& files,
                   const std::vector<platform::FontFile>& candidates) {
  for (const auto& candidate : candidates) {
    std::shared_ptr<const platform::FileView> view = files.viewWholeFile(candidate.path, MAX_FONT_FILE_BYTES);
    if (!view) continue;
    // Removed only now that a replacement is open, so a failed call keeps the earlier font.
    std::erase_if(fonts.fonts, [](const NamedFont& f) { return f.name == UI_FONT_NAME; });
    // Taken before view is moved from. The bytes stay valid because the move hands the same
    // mapping to the font's owner.
    const std::string_view bytes = view->bytes();
    fonts.fonts.push_back({UI_FONT_NAME, bytes, std::move(view), candidate.faceIndex});
    auto& names = fonts.families[PROPORTIONAL];
    // Dropping the name first keeps it in the list once when the font is installed again.
    std::erase(names, UI_FONT_NAME);
    names.insert(names.begin(), UI_FONT_NAME);
    return true;
  }
  return false;
}

bool installCjkFont(FontSet& fonts, platform::FileSystem& files,
                    const std::vector<platform::FontFile>& candidates) {
  for (const auto& candidate : candidates) {
    std::shared_ptr<const platform::FileView> view = files.viewWholeFile(candidate.path, MAX_FONT_FILE_BYTES);
    if (!view) continue;
    std::erase_if(fonts.fonts, [](const NamedFont& f) { return f.name == CJK_FONT_NAME; });
    const std::string_view bytes = view->bytes();
    fonts.fonts.push_back({CJK_FONT_NAME, bytes, std::move(view), candidate.faceIndex});
    // Creates the list when the family has none yet.
    auto& names = fonts.families[PROPORTIONAL];
    std::erase(names, CJK_FONT_NAME);
    names.push_back(CJK_FONT_NAME);
    return true;
  }
  return false;
}

}  // namespace vexto::app
