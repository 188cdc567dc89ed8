#include "main/fonts.h"

#include <algorithm>
#include <cstdio>

#include "main/embedded_font.h"

namespace vexto::app {

namespace {

std::shared_ptr<const std::vector<unsigned char>> readWhole(const std::filesystem::path& path) {
  // The C file API: a candidate that is a directory or unreadable is an error value here, not an exception.
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (!file) return nullptr;
  auto bytes = std::make_shared<std::vector<unsigned char>>();
  unsigned char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return nullptr;
  return bytes;
}

}  // namespace

const NamedFont* FontSet::font(const std::string& name) const {
  for (const auto& f : fonts)
    if (f.name == name) return &f;
  return nullptr;
}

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
  set.fonts.push_back({"ui", std::make_shared<const std::vector<unsigned char>>(ui.begin(), ui.end()), 0});
  set.families[PROPORTIONAL] = {"ui"};
  set.families[MONOSPACE] = {"ui"};
  return set;
}

bool installCjkFont(FontSet& fonts, platform::Platform& platform) {
  for (const auto& candidate : platform.cjkFontCandidates()) {
    auto bytes = readWhole(candidate.path);
    if (!bytes) continue;
    std::erase_if(fonts.fonts, [](const NamedFont& f) { return f.name == CJK_FONT_NAME; });
    fonts.fonts.push_back({CJK_FONT_NAME, std::move(bytes), candidate.faceIndex});
    for (const char* family : {PROPORTIONAL, MONOSPACE}) {
      auto& names = fonts.families[family];
      std::erase(names, CJK_FONT_NAME);
      names.push_back(CJK_FONT_NAME);
    }
    return true;
  }
  return false;
}

}  // namespace vexto::app
