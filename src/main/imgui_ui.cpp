#include "main/imgui_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace vexto::app {

namespace {

constexpr float FONT_SIZES[] = {11.0f, 12.0f, ImGuiUi::BODY_SIZE, 15.0f, 18.0f, ImGuiUi::HEADING_SIZE};

// A font file ImGui's rasteriser can start on: TrueType, OpenType or a collection holding the face.
bool looksLikeFont(const std::vector<unsigned char>& b, int faceIndex) {
  if (b.size() < 12) return false;
  auto be32 = [&b](std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
  };
  const std::uint32_t tag = be32(0);
  if (tag == 0x74746366) {  // "ttcf"
    return faceIndex >= 0 && be32(8) > static_cast<std::uint32_t>(faceIndex) &&
           b.size() >= 12 + 4 * (static_cast<std::size_t>(faceIndex) + 1) &&
           be32(12 + 4 * static_cast<std::size_t>(faceIndex)) + 12 <= b.size();
  }
  return faceIndex == 0 && (tag == 0x00010000 || tag == 0x74727565 || tag == 0x4F54544F);
}

// ImFontAtlas::AddFont copies font data it does not own (the Chinese font is megabytes, once per size and
// build); the fonts outlive the atlas here, so they are registered without a copy. Mirrors AddFont of 1.86.
ImFont* addFontWithoutCopy(ImFontAtlas& atlas, const ImFontConfig& cfg) {
  if (!cfg.MergeMode) atlas.Fonts.push_back(IM_NEW(ImFont));
  atlas.ConfigData.push_back(cfg);
  ImFontConfig& added = atlas.ConfigData.back();
  if (!added.DstFont) added.DstFont = atlas.Fonts.back();
  added.FontDataOwnedByAtlas = false;
  if (added.DstFont->EllipsisChar == static_cast<ImWchar>(-1)) added.DstFont->EllipsisChar = cfg.EllipsisChar;
  atlas.ClearTexData();
  return added.DstFont;
}

}  // namespace

float ImGuiUi::bakedSize(float size) {
  if (size <= 0) return BODY_SIZE;
  for (float baked : FONT_SIZES)
    if (baked >= size) return baked;
  return HEADING_SIZE;
}

void ImGuiUi::addGlyphs(std::string_view text, float size) {
  auto& wanted = wanted_[bakedSize(size)];
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    p += n;
    if (c >= 0x20 && c <= 0xFFFF) wanted.insert(static_cast<ImWchar>(c));
  }
}

void ImGuiUi::buildFonts(float scale) {
  scale_ = scale;
  ImGuiIO& io = ImGui::GetIO();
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
    if (f->bytes && looksLikeFont(*f->bytes, f->faceIndex)) family.push_back(f);
  for (float size : FONT_SIZES) {
    ImFont* font = nullptr;
    for (std::size_t i = 0; i < family.size(); ++i) {
      ImFontConfig cfg;
      cfg.FontDataOwnedByAtlas = false;
      cfg.FontNo = family[i]->faceIndex;
      cfg.MergeMode = i > 0;
      // Oversampling blurs nothing at these sizes for Latin text; CJK strokes need none.
      cfg.OversampleH = i == 0 ? 2 : 1;
      cfg.OversampleV = 1;
      cfg.FontData = const_cast<unsigned char*>(family[i]->bytes->data());
      cfg.FontDataSize = static_cast<int>(family[i]->bytes->size());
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
  baked_ = wanted_;
  missing_.clear();
  for (const auto& [size, wanted] : wanted_)
    for (ImWchar c : wanted)
      if (!bySize_[size]->FindGlyphNoFallback(c)) missing_.insert(c);

  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.ScaleAllSizes(scale);
  ImGui::GetStyle() = style;
}

void ImGuiUi::need(std::string_view text, float size) {
  size = bakedSize(size);
  const auto& baked = baked_[size];
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    p += n;
    if (c < 0x20 || c > 0xFFFF) continue;
    const auto w = static_cast<ImWchar>(c);
    if (!baked.count(w) && !missing_.count(w)) {
      wanted_[size].insert(w);
      lacksGlyphs_ = true;
    }
  }
}

ImFont* ImGuiUi::font(float size) {
  const auto it = bySize_.find(bakedSize(size));
  return it != bySize_.end() ? it->second : ImGui::GetFont();
}

ImVec4 ImGuiUi::colour(Tone tone) const {
  switch (tone) {
    case Tone::Strong:
      return ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    case Tone::Weak:
      return ImVec4(0.62f, 0.62f, 0.64f, 1.0f);
    case Tone::Error:
      return ImVec4(1.0f, 0.36f, 0.36f, 1.0f);
    case Tone::Warning:
      return ImVec4(1.0f, 0.62f, 0.18f, 1.0f);
    case Tone::Normal:
      break;
  }
  return ImGui::GetStyle().Colors[ImGuiCol_Text];
}

void ImGuiUi::beginFrame() {
  lacksGlyphs_ = false;
  layoutChanged_ = false;
  closeRequested_ = false;
  redrawAfter_.reset();
  layout_.clear();
  panel_.reset();
  buttonCounts_.clear();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("##vexto", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
}

void ImGuiUi::endFrame() {
  ImGui::End();
}

void ImGuiUi::requestRedrawAfter(std::chrono::milliseconds delay) {
  if (!redrawAfter_ || delay < *redrawAfter_) redrawAfter_ = delay;
}

void ImGuiUi::beginPanel(Panel panel) {
  panel_ = panel;
  layout_.assign(1, Layout{});
  const ImGuiStyle& style = ImGui::GetStyle();
  switch (panel) {
    case Panel::Header:
      ImGui::SetCursorPosY(style.WindowPadding.y);
      break;
    case Panel::Footer:
      footerTop_ = ImGui::GetWindowHeight() - style.WindowPadding.y - footerHeight_;
      ImGui::SetCursorPosY(footerTop_);
      ImGui::Separator();
      break;
    case Panel::Central:
      ImGui::SetCursorPosY(headerBottom_);
      ImGui::BeginChild("central",
                        ImVec2(0, std::max(1.0f, footerTop_ - headerBottom_ - style.ItemSpacing.y)), false,
                        ImGuiWindowFlags_NoSavedSettings);
      break;
  }
}

void ImGuiUi::endPanel() {
  if (!panel_) return;
  switch (*panel_) {
    case Panel::Header:
      ImGui::Separator();
      headerBottom_ = ImGui::GetCursorPosY();
      break;
    case Panel::Footer: {
      const float height = ImGui::GetCursorPosY() - footerTop_ - ImGui::GetStyle().ItemSpacing.y;
      if (std::fabs(height - footerHeight_) > 0.5f) layoutChanged_ = true;
      footerHeight_ = height;
      break;
    }
    case Panel::Central:
      ImGui::EndChild();
      break;
  }
  panel_.reset();
}

void ImGuiUi::beforeItem() {
  if (layout_.empty()) layout_.push_back(Layout{});
  Layout& l = layout_.back();
  if (l.row && l.items > 0) ImGui::SameLine();
  ++l.items;
}

void ImGuiUi::space(float points) {
  // Space runs along the layout: across in a row, down in a column.
  const bool row = !layout_.empty() && layout_.back().row;
  beforeItem();
  ImGui::Dummy(row ? ImVec2(points * scale_, 0) : ImVec2(0, points * scale_));
}

void ImGuiUi::heading(std::string_view text) {
  need(text, HEADING_SIZE);
  beforeItem();
  ImGui::PushFont(font(HEADING_SIZE));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopFont();
}

void ImGuiUi::label(std::string_view text, TextStyle style) {
  need(text, style.size);
  const bool row = !layout_.empty() && layout_.back().row;
  beforeItem();
  ImGui::PushFont(font(style.size));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(style.tone));
  if (row) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  } else {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void ImGuiUi::separator() {
  const bool row = !layout_.empty() && layout_.back().row;
  beforeItem();
  if (row) {
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  } else {
    ImGui::Separator();
  }
}

void ImGuiUi::beginRow() {
  beforeItem();
  ImGui::BeginGroup();
  layout_.push_back(Layout{true, 0});
}

void ImGuiUi::endRow() {
  layout_.pop_back();
  ImGui::EndGroup();
}

void ImGuiUi::beginColumn() {
  beforeItem();
  ImGui::BeginGroup();
  layout_.push_back(Layout{false, 0});
}

void ImGuiUi::endColumn() {
  layout_.pop_back();
  ImGui::EndGroup();
}

void ImGuiUi::spinner() {
  beforeItem();
  const float h = ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(h, h));
  const ImVec2 centre(at.x + h * 0.5f, at.y + h * 0.5f);
  const float radius = h * 0.36f;
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + IM_PI * 1.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, std::max(1.0f, 2.0f * scale_));
}

void ImGuiUi::progressBar(float fraction) {
  beforeItem();
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-FLT_MIN, 0));
}

bool ImGuiUi::button(std::string_view text, ButtonStyle style) {
  need(text, style.size);
  beforeItem();
  // Buttons of equal text (one "移除" per row) need distinct ImGui ids; the order is stable between frames.
  const std::string id = std::string(text) + "##" + std::to_string(buttonCounts_[std::string(text)]++);
  ImGui::BeginDisabled(!style.enabled);
  ImGui::PushFont(font(style.size));
  const bool clicked = style.small ? ImGui::SmallButton(id.c_str()) : ImGui::Button(id.c_str());
  ImGui::PopFont();
  ImGui::EndDisabled();
  return clicked && style.enabled;
}

bool ImGuiUi::checkbox(std::string_view id, bool& value) {
  beforeItem();
  const std::string label(id);
  return ImGui::Checkbox(label.c_str(), &value);
}

void ImGuiUi::beginDisabled(bool disabled) {
  ImGui::BeginDisabled(disabled);
}
void ImGuiUi::endDisabled() {
  ImGui::EndDisabled();
}

}  // namespace vexto::app
