#include "main/imgui_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace vexto::app {

void ImGuiUi::need(std::string_view text, float size) {
  if (atlas_.need(text, size)) lacksGlyphs_ = true;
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
  ImGui::Dummy(row ? ImVec2(points * atlas_.scale(), 0) : ImVec2(0, points * atlas_.scale()));
}

void ImGuiUi::heading(std::string_view text) {
  need(text, GlyphAtlas::HEADING_SIZE);
  beforeItem();
  ImGui::PushFont(atlas_.font(GlyphAtlas::HEADING_SIZE));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopFont();
}

void ImGuiUi::label(std::string_view text, TextStyle style) {
  need(text, style.size);
  const bool row = !layout_.empty() && layout_.back().row;
  beforeItem();
  ImGui::PushFont(atlas_.font(style.size));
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
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, std::max(1.0f, 2.0f * atlas_.scale()));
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
  ImGui::PushFont(atlas_.font(style.size));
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
