/*
 * Collects the characters drawn at each text size and bakes them into ImGui's font atlas. The
 * cycle is need, which notes new characters and reports that some are lacking, then build, which
 * bakes all that was noted, then font, which hands out the result. Sizes are first mapped to a
 * fixed list, so texts of nearby sizes share one font. The font pointers last until the next
 * build, which clears the atlas.
 */
#include "main/glyph_atlas.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "main/phase_log.h"

namespace vexto::app {

namespace {

constexpr float FONT_SIZES[] = {11.0f, 12.0f, GlyphAtlas::BODY_SIZE, 15.0f, 18.0f, GlyphAtlas::HEADING_SIZE};

// A font file ImGui's rasteriser can start on: TrueType, OpenType or a collection holding the face.
bool looksLikeFont(std::string_view text, int faceIndex) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (text.size() < 12) return false;
  auto be32 = [b](std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
  };
  const std::uint32_t tag = be32(0);
  if (tag == 0x74746366) {  // "ttcf"
    // The collection must hold the face, and its table must reach that face's entry: for face 1
    // the text needs at least 20 bytes, and the offset is read at byte 16.
    return faceIndex >= 0 && be32(8) > static_cast<std::uint32_t>(faceIndex) &&
           text.size() >= 12 + 4 * (static_cast<std::size_t>(faceIndex) + 1) &&
           be32(12 + 4 * static_cast<std::size_t>(faceIndex)) + 12 <= text.size();
  }
  return faceIndex == 0 && (tag == 0x00010000 || tag == 0x74727565 || tag == 0x4F54544F);
}

// ImFontAtlas::AddFont copies font data it does not own (the Chinese font is megabytes, once per size and
// build); the fonts outlive the atlas here, so they are registered without a copy. Mirrors AddFont of 1.86.
ImFont* addFontWithoutCopy(ImFontAtlas& atlas, const ImFontConfig& cfg) {
  if (!cfg.MergeMode) atlas.Fonts.push_back(IM_NEW(ImFont));
  atlas.ConfigData.push_back(cfg);
  ImFontConfig& added = atlas.ConfigData.back();
  // A merged face goes into the font added last, so the faces of one size must be added one after
  // another.
  if (!added.DstFont) added.DstFont = atlas.Fonts.back();
  added.FontDataOwnedByAtlas = false;
  if (added.DstFont->EllipsisChar == static_cast<ImWchar>(-1)) added.DstFont->EllipsisChar = cfg.EllipsisChar;
  atlas.ClearTexData();
  return added.DstFont;
}

}  // namespace

float GlyphAtlas::bakedSize(float size) {
  if (size <= 0) return BODY_SIZE;
  // The list must stay in ascending order for this to find the nearest above: 13 gives 14, and 24
  // runs off the end and gives 20.
  for (float baked : FONT_SIZES)
    if (baked >= size) return baked;
  return HEADING_SIZE;
}

void GlyphAtlas::build(float scale) {
  const phases::Scope phase("atlas-bake");
  scale_ = scale;
  ImGuiIO& io = ImGui::GetIO();
  // Cleared before ranges_, because the atlas's configurations still point into it.
  io.Fonts->Clear();
  bySize_.clear();
  ranges_.clear();
  for (float size : FONT_SIZES) {
    auto& wanted = wanted_[size];
    for (ImWchar c = 0x20; c < 0x7F; ++c) wanted.insert(c);  // ImGui's own texts (percentages, '?')
    ImFontGlyphRangesBuilder builder;
    for (ImWchar c : wanted) builder.AddChar(c);
    builder.BuildRanges(&ranges_[size]);
  }

  std::vector<const NamedFont*> family;
  for (const auto* f : fonts_.family(PROPORTIONAL))
    if (looksLikeFont(f->bytes, f->faceIndex)) family.push_back(f);
  for (float size : FONT_SIZES) {
    ImFont* font = nullptr;
    for (std::size_t i = 0; i < family.size(); ++i) {
      ImFontConfig cfg;
      cfg.FontDataOwnedByAtlas = false;
      cfg.FontNo = family[i]->faceIndex;
      // The first usable face creates the font and the later ones merge into it, adding the
      // characters the earlier ones lack.
      cfg.MergeMode = i > 0;
      // Oversampling blurs nothing at these sizes for Latin text; CJK strokes need none.
      cfg.OversampleH = i == 0 ? 2 : 1;
      cfg.OversampleV = 1;
      cfg.FontData = const_cast<char*>(family[i]->bytes.data());
      cfg.FontDataSize = static_cast<int>(family[i]->bytes.size());
      cfg.SizePixels = std::round(size * scale);
      cfg.GlyphRanges = ranges_[size].Data;
      ImFont* added = addFontWithoutCopy(*io.Fonts, cfg);
      if (!font) font = added;
    }
    if (!font) {
      ImFontConfig cfg;
      cfg.SizePixels = std::round(size * scale);
      font = io.Fonts->AddFontDefault(&cfg);
    }
    bySize_[size] = font;
  }
  io.Fonts->Build();
  io.FontDefault = bySize_[BODY_SIZE];
  // Records what was asked for, found or not; the loop below then sorts out the characters that no
  // face has.
  baked_ = wanted_;
  missing_.clear();
  for (const auto& [size, wanted] : wanted_)
    for (ImWchar c : wanted)
      if (!bySize_[size]->FindGlyphNoFallback(c)) missing_.insert(c);
}

bool GlyphAtlas::need(std::string_view text, float size) {
  size = bakedSize(size);
  const auto& baked = baked_[size];
  bool lacks = false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    p += n;
    // ImWchar has 16 bits here, so a larger code point would be cut down to some other character.
    if (c < 0x20 || c > 0xFFFF) continue;
    const auto w = static_cast<ImWchar>(c);
    if (!baked.count(w) && !missing_.count(w)) {
      wanted_[size].insert(w);
      lacks = true;
    }
  }
  return lacks;
}

ImFont* GlyphAtlas::font(float size) const {
  const auto it = bySize_.find(bakedSize(size));
  // Before the first build the map is empty, and ImGui's current font stands in.
  return it != bySize_.end() ? it->second : ImGui::GetFont();
}

}  // namespace vexto::app
