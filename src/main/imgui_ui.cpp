#include "main/imgui_ui.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "main/fit.h"
#include "main/tones.h"

namespace vexto::app {

namespace {

ImVec4 imColour(Rgba c) {
  return ImVec4(c.r, c.g, c.b, c.a);
}

std::string joinLines(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

constexpr float TOOLTIP_WIDTH = 420.0f;  // points

}  // namespace

void ImGuiUi::need(std::string_view text, float size) {
  if (atlas_.need(text, size)) lacksGlyphs_ = true;
}

AdvanceFn ImGuiUi::advance(ImFont* font) const {
  return [font](char32_t c) {
    return c <= 0xFFFF ? font->GetCharAdvance(static_cast<ImWchar>(c)) : font->FallbackAdvanceX;
  };
}

bool ImGuiUi::keyPressed(int key, bool& wasDown) const {
  const ImGuiIO& io = ImGui::GetIO();
  const bool down = key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key];
  const bool pressed = down && !wasDown;
  wasDown = down;
  return pressed;
}

void ImGuiUi::beforeNewFrame() {
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  const auto down = [&io](int key) {
    return key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key];
  };
  if (escapeKey_ < 0 && io.KeyMap[ImGuiKey_Escape] >= 0) {
    escapeKey_ = io.KeyMap[ImGuiKey_Escape];
    io.KeyMap[ImGuiKey_Escape] = -1;
  }
  FocusKind focus = FocusKind::None;
  for (const Focusable& item : focusables_)
    if (item.id == GImGui->NavId) focus = item.kind;
  const bool enter = down(io.KeyMap[ImGuiKey_Enter]) || down(io.KeyMap[ImGuiKey_KeyPadEnter]);
  const bool enterPressed = enter && !enterDown_;
  enterDown_ = enter;
  const bool escapePressed = keyPressed(escapeKey_, escapeDown_);
  const bool copy = keyPressed(io.KeyMap[ImGuiKey_C], copyDown_);
  copyPressed_ = copy && io.KeyCtrl && !io.KeyAlt;
  keys_ = KeyEffect{};
  if (enterPressed) keys_ = keyEffect(Key::Return, focus);
  if (escapePressed) keys_.pressCancel = keyEffect(Key::Escape, focus).pressCancel;
  // ImGui presses a focused button with Space only; Return presses it too. On anything else Return stands
  // for the screen's default button and leaves the focused widget alone (a check box keeps its tick).
  if (enter && focus == FocusKind::Button) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
  // ImGui acts on the focused widget only while the focus mark shows; a key shows it, as on Windows.
  if (enter || down(io.KeyMap[ImGuiKey_Space]) || down(tabKey_)) {
    ImGuiContext& g = *GImGui;
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
  }
}

void ImGuiUi::beginFrame() {
  lacksGlyphs_ = false;
  layoutChanged_ = false;
  closeRequested_ = false;
  redrawAfter_.reset();
  layout_.clear();
  rowCount_ = 0;
  panel_.reset();
  buttonCounts_.clear();
  focusables_.clear();

  ImGuiIO& io = ImGui::GetIO();
  if (tabKey_ < 0 && io.KeyMap[ImGuiKey_Tab] >= 0) {
    // Tab is ours: ImGui's own tabbing would only look for text fields.
    tabKey_ = io.KeyMap[ImGuiKey_Tab];
    io.KeyMap[ImGuiKey_Tab] = -1;
  }
  tabPressed_ = tabKey_ >= 0 && ImGui::IsKeyPressed(tabKey_, true) && !io.KeyCtrl && !io.KeyAlt;
  tabBack_ = io.KeyShift;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("##vexto", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
}

void ImGuiUi::endFrame() {
  ImGui::End();
  if (focusables_.empty()) {
    shownBefore_.clear();
    return;
  }
  std::stable_sort(focusables_.begin(), focusables_.end(), [](const Focusable& a, const Focusable& b) {
    return screenOrder(a.panel) < screenOrder(b.panel);
  });
  const int count = static_cast<int>(focusables_.size());
  int current = -1;
  int arriving = -1;
  for (int i = 0; i < count; ++i) {
    if (focusables_[i].id == GImGui->NavId) current = i;
    if (focusables_[i].takesFocus && arriving < 0 &&
        std::find(shownBefore_.begin(), shownBefore_.end(), focusables_[i].id) == shownBefore_.end())
      arriving = i;
  }
  shownBefore_.clear();
  for (const Focusable& item : focusables_) shownBefore_.push_back(item.id);
  if (arriving >= 0 && !tabPressed_) {
    focus(focusables_[arriving], true);
    return;
  }
  // The focus stays on its widget while that is shown and enabled, else it starts on the first one.
  int target = current < 0 ? 0 : current;
  if (tabPressed_) {
    if (current < 0) {
      target = tabBack_ ? count - 1 : 0;
    } else {
      target = (current + (tabBack_ ? count - 1 : 1)) % count;
    }
  }
  if (tabPressed_ || target != current) focus(focusables_[target], tabPressed_);
}

void ImGuiUi::focus(const Focusable& item, bool showMark) {
  ImGuiContext& g = *GImGui;
  const bool hidden = g.NavDisableHighlight;
  // ImGui picks a window's first item itself when the window first shows; that would override ours.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
  ImGui::SetFocusID(item.id, item.window);
  item.window->NavRectRel[ImGuiNavLayer_Main] = ImGui::WindowRectAbsToRel(item.window, item.rect);
  g.NavDisableHighlight = showMark ? false : hidden;
  if (showMark) {
    g.NavDisableMouseHover = true;
    ImGui::ScrollToRectEx(item.window, item.rect, ImGuiScrollFlags_KeepVisibleEdgeY);
  }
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
  ++l.items;
  if (!l.row) return;
  if (l.items > 1) ImGui::SameLine();
  // Centred in the row by the heights of its last layout. Neither the line height of the items before
  // nor a button's text offset may push this one down.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CurrLineSize.y = 0;
  window->DC.CurrLineTextBaseOffset = 0;
  const RowSizes& sizes = rows_[l.index];
  const std::size_t k = static_cast<std::size_t>(l.items - 1);
  const float height = k < sizes.heights.size() ? sizes.heights[k] : 0;
  const float offset = std::max(0.0f, (sizes.height - height) * 0.5f);
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, IM_FLOOR(l.top + offset)));
}

void ImGuiUi::afterItem(bool counts) {
  Layout& l = layout_.back();
  if (!l.row) return;
  const ImVec2 size = ImGui::GetItemRectSize();
  RowSizes& sizes = rows_[l.index];
  const std::size_t k = static_cast<std::size_t>(l.items - 1);
  if (sizes.heights.size() <= k) {
    sizes.heights.resize(k + 1, -1.0f);
    sizes.widths.resize(k + 1, -1.0f);
    sizes.leastWidths.resize(k + 1, -1.0f);
  }
  const float height = counts ? size.y : 0.0f;
  const float least = nextLeastWidth_ >= 0 ? nextLeastWidth_ : size.x;
  nextLeastWidth_ = -1;
  if (std::fabs(sizes.heights[k] - height) > 0.5f || std::fabs(sizes.widths[k] - size.x) > 0.5f ||
      std::fabs(sizes.leastWidths[k] - least) > 0.5f)
    layoutChanged_ = true;
  sizes.heights[k] = height;
  sizes.widths[k] = size.x;
  sizes.leastWidths[k] = least;
  l.height = std::max(l.height, height);
}

void ImGuiUi::addFocusable(FocusKind kind, bool takesFocus) {
  const ImGuiContext& g = *GImGui;
  if (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) return;
  focusables_.push_back(Focusable{g.LastItemData.ID, g.CurrentWindow, g.LastItemData.Rect,
                                  panel_.value_or(Panel::Central), kind, takesFocus});
}

void ImGuiUi::space(float points) {
  // Space runs along the layout: across in a row, down in a column.
  const bool row = !layout_.empty() && layout_.back().row;
  beforeItem();
  ImGui::Dummy(row ? ImVec2(points * atlas_.scale(), 0) : ImVec2(0, points * atlas_.scale()));
  afterItem();
}

void ImGuiUi::heading(std::string_view text) {
  label(text, TextStyle{GlyphAtlas::HEADING_SIZE, Tone::Strong});
}

void ImGuiUi::label(std::string_view text, TextStyle style) {
  need(text, style.size);
  const bool row = !layout_.empty() && layout_.back().row;
  need("\u2026", style.size);
  beforeItem();
  ImFont* font = atlas_.font(style.size);
  const AdvanceFn advance = this->advance(font);
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, imColour(toneColour(style.tone)));
  if (row || style.fit != Fit::Wrap) {
    // One line: a text that does not fit gives way as its fit says and shows whole in a tooltip. In a row
    // the later items keep the least room they need, so the texts that may give way do so first.
    const Fit fit = style.fit == Fit::Wrap ? Fit::End : style.fit;
    float later = 0;
    if (row) {
      const Layout& l = layout_.back();
      const RowSizes& sizes = rows_[l.index];
      for (std::size_t k = static_cast<std::size_t>(l.items); k < sizes.leastWidths.size(); ++k)
        later += std::max(0.0f, sizes.leastWidths[k]) + ImGui::GetStyle().ItemSpacing.x;
    }
    const std::string shown = fitText(text, fit, ImGui::GetContentRegionAvail().x - later, advance);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    if (shown != text) tooltip(text, font);
    nextLeastWidth_ = leastWidth(text, fit, advance);
  } else {
    // A "· " line hangs its later lines under the first character after the bullet.
    const HangingLines lines = breakHanging(text, ImGui::GetContentRegionAvail().x, advance);
    if (lines.bullet.empty() || lines.lines.size() < 2) {
      const std::string shown = std::string(lines.bullet) + joinLines(lines.lines);
      ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    } else {
      const float indent = textWidth(lines.bullet, advance);
      ImGui::BeginGroup();
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
      const std::string first = std::string(lines.bullet) + std::string(lines.lines.front());
      ImGui::TextUnformatted(first.data(), first.data() + first.size());
      const std::string rest =
          joinLines(std::vector<std::string_view>(lines.lines.begin() + 1, lines.lines.end()));
      ImGui::Indent(indent);
      ImGui::TextUnformatted(rest.data(), rest.data() + rest.size());
      ImGui::Unindent(indent);
      ImGui::PopStyleVar();
      ImGui::EndGroup();
    }
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
  afterItem();
}

void ImGuiUi::tooltip(std::string_view text, ImFont* font) {
  if (!ImGui::IsItemHovered()) return;
  tooltipBody(text, font);
}

void ImGuiUi::describe(std::string_view text) {
  const ImGuiContext& g = *GImGui;
  need(text, 0);
  const bool focused = g.NavId != 0 && g.NavId == g.LastItemData.ID && !g.NavDisableHighlight;
  if (!focused && !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  tooltipBody(text, atlas_.font(0));
}

bool ImGuiUi::takeCloseRequest() {
  return std::exchange(closeAsked_, false);
}

void ImGuiUi::copyToClipboard(std::string_view text) {
  ImGui::SetClipboardText(std::string(text).c_str());
}

void ImGuiUi::tooltipBody(std::string_view text, ImFont* font) {
  ImGui::BeginTooltip();
  ImGui::PushStyleColor(ImGuiCol_Text, imColour(toneColour(Tone::Normal)));
  const float width = std::min(TOOLTIP_WIDTH * atlas_.scale(), ImGui::GetMainViewport()->WorkSize.x * 0.8f);
  const std::string shown = joinLines(breakLines(text, width, advance(font)));
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopStyleColor();
  ImGui::EndTooltip();
}

void ImGuiUi::separator() {
  const bool row = !layout_.empty() && layout_.back().row;
  beforeItem();
  if (row) {
    // As tall as the row, from its top; it does not count towards the row's height.
    const Layout& l = layout_.back();
    const float height = rows_[l.index].height;
    const ImVec2 at(ImGui::GetCursorScreenPos().x, l.top);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(1.0f, height));
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x, at.y + height),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    afterItem(false);
  } else {
    ImGui::Separator();
    afterItem();
  }
}

void ImGuiUi::beginRow() {
  beforeItem();
  ImGui::BeginGroup();
  if (rowCount_ >= static_cast<int>(rows_.size())) rows_.emplace_back();
  Layout row;
  row.row = true;
  row.index = rowCount_++;
  row.top = ImGui::GetCursorScreenPos().y;
  layout_.push_back(row);
}

void ImGuiUi::endRow() {
  const Layout row = layout_.back();
  layout_.pop_back();
  RowSizes& sizes = rows_[row.index];
  sizes.heights.resize(static_cast<std::size_t>(row.items));
  sizes.widths.resize(static_cast<std::size_t>(row.items));
  sizes.leastWidths.resize(static_cast<std::size_t>(row.items));
  if (std::fabs(sizes.height - row.height) > 0.5f) layoutChanged_ = true;
  sizes.height = row.height;
  ImGui::EndGroup();
  afterItem();
}

void ImGuiUi::beginColumn() {
  beforeItem();
  ImGui::BeginGroup();
  layout_.push_back(Layout{});
}

void ImGuiUi::endColumn() {
  layout_.pop_back();
  ImGui::EndGroup();
  afterItem();
}

void ImGuiUi::spinner() {
  beforeItem();
  // In a row as tall as a line of text, so the row keeps its height when the text that follows replaces it.
  const bool row = !layout_.empty() && layout_.back().row;
  const float h = row ? ImGui::GetTextLineHeight() : ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(h, h));
  const ImVec2 centre(at.x + h * 0.5f, at.y + h * 0.5f);
  const float radius = h * 0.36f;
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + IM_PI * 1.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, std::max(1.0f, 2.0f * atlas_.scale()));
  afterItem();
}

void ImGuiUi::progressBar(float fraction) {
  beforeItem();
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-FLT_MIN, 0));
  afterItem();
}

bool ImGuiUi::button(std::string_view text, ButtonStyle style) {
  need(text, style.size);
  beforeItem();
  // Buttons of equal text (one "移除" per row) need distinct ImGui ids; the order is stable between frames.
  const std::string id = std::string(text) + "##" + std::to_string(buttonCounts_[std::string(text)]++);
  const bool regionEnabled = !(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled);
  ImGui::BeginDisabled(!style.enabled);
  ImGui::PushFont(atlas_.font(style.size));
  int colours = 0;
  if (style.primary) {
    const ButtonColours c = primaryButtonColours(style.enabled && regionEnabled);
    ImGui::PushStyleColor(ImGuiCol_Text, imColour(c.text));
    ImGui::PushStyleColor(ImGuiCol_Button, imColour(c.normal));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, imColour(c.hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, imColour(c.active));
    colours = 4;
  }
  const bool clicked = style.small ? ImGui::SmallButton(id.c_str()) : ImGui::Button(id.c_str());
  ImGui::PopStyleColor(colours);
  ImGui::PopFont();
  addFocusable(FocusKind::Button, style.takesFocus);
  ImGui::EndDisabled();
  afterItem();
  const bool usable = style.enabled && regionEnabled;
  const bool byKey = (style.primary && keys_.pressDefault) || (style.cancel && keys_.pressCancel);
  return usable && (clicked || byKey);
}

bool ImGuiUi::checkbox(std::string_view id, bool& value) {
  beforeItem();
  const std::string label(id);
  const bool toggled = ImGui::Checkbox(label.c_str(), &value);
  addFocusable(FocusKind::Checkbox);
  afterItem();
  return toggled;
}

void ImGuiUi::beginDisabled(bool disabled) {
  ImGui::BeginDisabled(disabled);
}
void ImGuiUi::endDisabled() {
  ImGui::EndDisabled();
}

}  // namespace vexto::app
