/*
 * Draws the window with ImGui and adds its own text fitting, row layout, keyboard focus and
 * palette-painted controls. A frame runs beforeNewFrame, beginFrame, the panels with their items,
 * then endFrame. Items run between beforeItem and afterItem, which keep a stack of rows and
 * columns and measure what was drawn. An immediate-mode row cannot know its later items, so it is
 * laid out by the sizes of the frame before; a difference sets layoutChanged_, as a text with
 * unbaked characters sets lacksGlyphs_. Controls also enter focusables_, from which endFrame moves
 * the focus and the next beforeNewFrame reads what Return and Escape mean.
 */
#include "main/imgui_ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "main/fit.h"
#include "main/tones.h"

namespace vexto::app {

namespace {

ImVec4 imColour(Rgba c) {
  return ImVec4(c.r, c.g, c.b, c.a);
}

// As given: BeginDisabled's dimming is not applied, the palette has its own colours for disabled controls.
ImU32 u32(Rgba c) {
  return ImGui::ColorConvertFloat4ToU32(imColour(c));
}

Rgba withAlpha(Rgba c, float a) {
  c.a = a;
  return c;
}

// Opening, showing and closing a dialog must all use this one id, or endFrame would not find the
// popup that beginDialog opened.
const char* const DIALOG_ID = "##dialog";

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
  // The flag is set here and cleared by beginFrame, so a single lacking text marks the whole
  // frame.
  if (atlas_.need(text, size)) lacksGlyphs_ = true;
}

AdvanceFn ImGuiUi::advance(ImFont* font) const {
  // The function keeps the bare font pointer, so it must not outlive the atlas build the font came
  // from.
  return [font](char32_t c) {
    return c <= 0xFFFF ? font->GetCharAdvance(static_cast<ImWchar>(c)) : font->FallbackAdvanceX;
  };
}

bool ImGuiUi::keyPressed(int key, bool& wasDown) const {
  const ImGuiIO& io = ImGui::GetIO();
  // The map holds -1 for a key that is absent or was taken from ImGui; such a key reads as up.
  const bool down = key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key];
  // True in the one frame where the key goes from up to down, so a held key presses once. The
  // state has to be updated each frame for that, even when the caller has no use for the result.
  const bool pressed = down && !wasDown;
  wasDown = down;
  return pressed;
}

// Has to run before ImGui::NewFrame, which reads the navigation inputs and flags set here. The key
// states must already be filled in by the backend.
void ImGuiUi::beforeNewFrame() {
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  const auto down = [&io](int key) {
    return key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key];
  };
  // ImGui's own Escape handling closes popups and drops the focus. The key is taken out of its map
  // once and its index kept, so Escape can still be read here and keyEffect decides what it does.
  if (escapeKey_ < 0 && io.KeyMap[ImGuiKey_Escape] >= 0) {
    escapeKey_ = io.KeyMap[ImGuiKey_Escape];
    io.KeyMap[ImGuiKey_Escape] = -1;
  }
  // This frame's controls are not laid out yet, so the focused one is looked up in the list the
  // last frame left. No match, as when the focus is on nothing, leaves None.
  FocusKind focus = FocusKind::None;
  for (const Focusable& item : focusables_)
    if (item.id == GImGui->NavId) focus = item.kind;
  const bool enter = down(io.KeyMap[ImGuiKey_Enter]) || down(io.KeyMap[ImGuiKey_KeyPadEnter]);
  const bool enterPressed = enter && !enterDown_;
  enterDown_ = enter;
  const bool escapePressed = keyPressed(escapeKey_, escapeDown_);
  const bool copy = keyPressed(io.KeyMap[ImGuiKey_C], copyDown_);
  // The modifiers are tested after the key's edge was taken: holding C and pressing Ctrl later is
  // no copy. Ctrl with Alt is left out because AltGr arrives as that pair on Windows.
  copyPressed_ = copy && io.KeyCtrl && !io.KeyAlt;
  keys_ = KeyEffect{};
  if (enterPressed) keys_ = keyEffect(Key::Return, focus);
  // Takes over the cancel part alone, so a Return pressed in the same frame keeps its
  // pressDefault.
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
  // What a frame gathers starts empty here. rows_ and footerHeight_ are left as they are, since
  // this frame is placed by the last one's measurements.
  lacksGlyphs_ = false;
  layoutChanged_ = false;
  closeRequested_ = false;
  redrawAfter_.reset();
  layout_.clear();
  // Rows are numbered in the order they begin, and a row finds its old sizes under the same
  // number. When a row appears above others, they read their neighbour's sizes for one frame and
  // layoutChanged_ reports the difference.
  rowCount_ = 0;
  panel_.reset();
  buttonCounts_.clear();
  focusables_.clear();

  // The scale changes with an atlas build, so the style is redone then and not in each frame.
  if (styledScale_ != atlas_.scale()) applyStyle();
  // Moves the last frame's answer to dialogShown_ and clears the flag, which beginDialog sets
  // again if a dialog is still wanted.
  dialogShown_ = std::exchange(dialogOpen_, false);

  ImGuiIO& io = ImGui::GetIO();
  if (tabKey_ < 0 && io.KeyMap[ImGuiKey_Tab] >= 0) {
    // Tab is ours: ImGui's own tabbing would only look for text fields.
    tabKey_ = io.KeyMap[ImGuiKey_Tab];
    io.KeyMap[ImGuiKey_Tab] = -1;
  }
  // Key repeat is allowed, so a held Tab keeps moving on. Tab with Ctrl or Alt is left alone.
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
  // A dialog no longer asked for goes; left open, ImGui would keep the window behind it blocked.
  if (!dialogOpen_ && ImGui::IsPopupOpen(DIALOG_ID)) ImGui::ClosePopupToLevel(0, true);
  // The popup check above has to come before this: ImGui derives the popup's id from the current
  // window.
  ImGui::End();
  // While a dialog is open the keyboard stays inside it.
  if (std::any_of(focusables_.begin(), focusables_.end(), [](const Focusable& f) { return f.inDialog; }))
    std::erase_if(focusables_, [](const Focusable& f) { return !f.inDialog; });
  // With nothing to focus, the remembered ids go too, so a control that returns later counts as
  // new and may take the focus.
  if (focusables_.empty()) {
    shownBefore_.clear();
    return;
  }
  // Tab follows the panels as they stand on the screen, whatever order they were drawn in. The
  // sort is stable, so the controls of one panel keep their drawing order.
  std::stable_sort(focusables_.begin(), focusables_.end(), [](const Focusable& a, const Focusable& b) {
    return screenOrder(a.panel) < screenOrder(b.panel);
  });
  const int count = static_cast<int>(focusables_.size());
  int current = -1;
  int arriving = -1;
  for (int i = 0; i < count; ++i) {
    if (focusables_[i].id == GImGui->NavId) current = i;
    // A control that wants the focus gets it when it first appears and not again, or the user
    // could never tab away from it. The first such control wins.
    if (focusables_[i].takesFocus && arriving < 0 &&
        std::find(shownBefore_.begin(), shownBefore_.end(), focusables_[i].id) == shownBefore_.end())
      arriving = i;
  }
  shownBefore_.clear();
  for (const Focusable& item : focusables_) shownBefore_.push_back(item.id);
  // A Tab pressed in the same frame goes before a newly shown control.
  if (arriving >= 0 && !tabPressed_) {
    focus(focusables_[arriving], true);
    return;
  }
  // The focus stays on its widget while that is shown and enabled, else it starts on the first one.
  int target = current < 0 ? 0 : current;
  if (tabPressed_) {
    // With no focus to start from, Tab enters at the first control and Shift+Tab at the last.
    if (current < 0) {
      target = tabBack_ ? count - 1 : 0;
    } else {
      // Going back adds count - 1 to stay clear of negative remainders: of four controls, back
      // from 0 gives 3 % 4 = 3, and forward from 3 gives 4 % 4 = 0.
      target = (current + (tabBack_ ? count - 1 : 1)) % count;
    }
  }
  // Tab focuses even when the target is the current control, as with a single one, so that the
  // focus mark appears.
  if (tabPressed_ || target != current) focus(focusables_[target], tabPressed_);
}

void ImGuiUi::focus(const Focusable& item, bool showMark) {
  ImGuiContext& g = *GImGui;
  // Read before SetFocusID, which can change this flag; without showMark the old value is put back
  // below.
  const bool hidden = g.NavDisableHighlight;
  // ImGui picks a window's first item itself when the window first shows; that would override ours.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
  ImGui::SetFocusID(item.id, item.window);
  // SetFocusID fills in the rectangle for the last submitted item alone, and this item was drawn
  // earlier. ImGui wants it relative to the window.
  item.window->NavRectRel[ImGuiNavLayer_Main] = ImGui::WindowRectAbsToRel(item.window, item.rect);
  g.NavDisableHighlight = showMark ? false : hidden;
  if (showMark) {
    g.NavDisableMouseHover = true;
    ImGui::ScrollToRectEx(item.window, item.rect, ImGuiScrollFlags_KeepVisibleEdgeY);
  }
}

void ImGuiUi::requestRedrawAfter(std::chrono::milliseconds delay) {
  // The shortest delay wins: requests for 500 ms and 100 ms in one frame leave 100 ms.
  if (!redrawAfter_ || delay < *redrawAfter_) redrawAfter_ = delay;
}

void ImGuiUi::beginPanel(Panel panel) {
  panel_ = panel;
  // A panel starts with a fresh stack holding one column, so nothing left from the panel before
  // can affect its layout.
  layout_.assign(1, Layout{});
  const ImGuiStyle& style = ImGui::GetStyle();
  switch (panel) {
    case Panel::Header:
      ImGui::SetCursorPosY(style.WindowPadding.y);
      break;
    case Panel::Footer: {
      // The footer's height is known only once it is laid out, so its top is worked out from the
      // last measured height. endPanel corrects the height and flags the change.
      footerTop_ = ImGui::GetWindowHeight() - style.WindowPadding.y - footerHeight_;
      ImGui::SetCursorPosY(footerTop_);
      // The buttons sit on a band of their own, from the divider to the window's bottom edge.
      const ImGuiWindow* window = ImGui::GetCurrentWindow();
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const ImVec2 end(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
      const float top = window->Pos.y + footerTop_;
      // The clip rectangle is not intersected with the current one, which leaves out the window's
      // padding; the band has to reach the edges.
      draw->PushClipRect(window->Pos, end, false);
      draw->AddRectFilled(ImVec2(window->Pos.x, top), end, u32(palette_.footer));
      draw->AddRectFilled(ImVec2(window->Pos.x, top), ImVec2(end.x, top + std::round(atlas_.scale())),
                          u32(palette_.divider));
      draw->PopClipRect();
      break;
    }
    case Panel::Dialog:
      break;
    case Panel::Central:
      ImGui::SetCursorPosY(headerBottom_);
      // The child takes the room between header and footer, so both should be laid out first;
      // otherwise older positions are used. The height is kept at 1 or more because ImGui reads
      // zero and negative heights as measured from the remaining room.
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
      // ImGui has already moved the cursor one item spacing past the last item, and that spacing
      // is not part of the footer.
      const float height = ImGui::GetCursorPosY() - footerTop_ - ImGui::GetStyle().ItemSpacing.y;
      // Differences up to half a pixel do not count as a change, so rounding alone does not flag
      // another layout.
      if (std::fabs(height - footerHeight_) > 0.5f) layoutChanged_ = true;
      footerHeight_ = height;
      break;
    }
    case Panel::Central:
      ImGui::EndChild();
      break;
    case Panel::Dialog:
      break;
  }
  panel_.reset();
}

// Counts the item in its layout and, in a row, places the cursor for it. Each call needs its
// afterItem on the same layout level, since that one reads the count made here.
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
  // An item 20 high in a row 40 high starts 10 below the row's top. An item with no recorded
  // height counts as 0 high until afterItem has measured it.
  const float offset = std::max(0.0f, (sizes.height - height) * 0.5f);
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, IM_FLOOR(l.top + offset)));
}

// Measures the item just drawn and stores its sizes for the next frame's row. With counts false
// the height is stored as 0, so the item cannot make the row taller.
void ImGuiUi::afterItem(bool counts) {
  Layout& l = layout_.back();
  if (!l.row) return;
  const ImVec2 size = ImGui::GetItemRectSize();
  RowSizes& sizes = rows_[l.index];
  const std::size_t k = static_cast<std::size_t>(l.items - 1);
  if (sizes.heights.size() <= k) {
    // No real size is -1, so a new item differs by more than half a pixel and flags the layout,
    // even when its size is 0.
    sizes.heights.resize(k + 1, -1.0f);
    sizes.widths.resize(k + 1, -1.0f);
    sizes.leastWidths.resize(k + 1, -1.0f);
  }
  const float height = counts ? size.y : 0.0f;
  // An item that can shrink leaves its least width in nextLeastWidth_ beforehand; otherwise it
  // needs the width it was drawn with.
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

// Reads ImGui's last item, so it has to be called before anything else is submitted after the
// control.
void ImGuiUi::addFocusable(FocusKind kind, bool takesFocus) {
  const ImGuiContext& g = *GImGui;
  // Disabled controls stay out of the list, so Tab passes over them and a focused control that
  // becomes disabled loses the focus in endFrame.
  if (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) return;
  const Panel panel = panel_.value_or(Panel::Central);
  focusables_.push_back(Focusable{g.LastItemData.ID, g.CurrentWindow, g.LastItemData.Rect, panel, kind,
                                  takesFocus, panel == Panel::Dialog});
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
  // Whether the text must be shortened turns out only further down, so the ellipsis is asked for
  // with each text.
  need("\u2026", style.size);
  beforeItem();
  ImFont* font = atlas_.font(style.size);
  const AdvanceFn advance = this->advance(font);
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, imColour(toneColour(palette_, style.tone)));
  if (row || style.fit != Fit::Wrap) {
    // One line: a text that does not fit gives way as its fit says and shows whole in a tooltip. In a row
    // the later items keep the least room they need, so the texts that may give way do so first.
    const Fit fit = style.fit == Fit::Wrap ? Fit::End : style.fit;
    const float later = laterWidth();
    // The room left for this text excludes what the later items need: with 500 available and 120
    // needed later, the text is fitted into 380.
    const std::string shown = fitText(text, fit, ImGui::GetContentRegionAvail().x - later, advance);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    // Must follow the text directly, as the hover test looks at the last item.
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
      // The group turns the two texts into one item for afterItem. Without vertical spacing, the
      // second text follows the first as if both were lines of one.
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
  // Asked for before the tooltip is wanted, so its characters are noted while the control is
  // merely on screen.
  need(text, 0);
  // Keyboard users get the description as well, while the focus mark shows. The hover test below
  // accepts disabled controls, so they can be explained too.
  const bool focused = g.NavId != 0 && g.NavId == g.LastItemData.ID && !g.NavDisableHighlight;
  if (!focused && !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  tooltipBody(text, atlas_.font(0));
}

bool ImGuiUi::takeCloseRequest() {
  // Reading clears the request, so it is reported once.
  return std::exchange(closeAsked_, false);
}

void ImGuiUi::copyToClipboard(std::string_view text) {
  // ImGui expects a terminating zero, which a view need not have.
  ImGui::SetClipboardText(std::string(text).c_str());
}

void ImGuiUi::tooltipBody(std::string_view text, ImFont* font) {
  ImGui::BeginTooltip();
  // label calls this while its own text colour is still pushed, so the tooltip sets the normal
  // one.
  ImGui::PushStyleColor(ImGuiCol_Text, imColour(palette_.text));
  // At scale 1 a window 400 wide gives 320, and from 525 on the width stays at 420.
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
    // The row is not finished, so the height is that of its last layout.
    const float height = rows_[l.index].height;
    const ImVec2 at(ImGui::GetCursorScreenPos().x, l.top);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(1.0f, height));
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x, at.y + height),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    // If this height counted, the row could never become lower again, since the line is as tall as
    // the row was.
    afterItem(false);
  } else {
    ImGui::Separator();
    afterItem();
  }
}

void ImGuiUi::beginRow() {
  // The row is itself an item of the layout around it, so this comes before the push; what follows
  // counts as the row's own items.
  beforeItem();
  ImGui::BeginGroup();
  // rows_ grows as needed and may move its elements then, which is why a layout keeps an index and
  // not a pointer.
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
  // Cuts off entries from a frame when the row had more items, or laterWidth would keep room for
  // items that are gone.
  sizes.heights.resize(static_cast<std::size_t>(row.items));
  sizes.widths.resize(static_cast<std::size_t>(row.items));
  sizes.leastWidths.resize(static_cast<std::size_t>(row.items));
  if (std::fabs(sizes.height - row.height) > 0.5f) layoutChanged_ = true;
  sizes.height = row.height;
  ImGui::EndGroup();
  // The row's layout is already popped, so this measures the whole group as one item of the layout
  // outside.
  afterItem();
}

void ImGuiUi::beginColumn() {
  beforeItem();
  ImGui::BeginGroup();
  // A default layout is no row: its items go below one another, while the group counts as a single
  // item of the row around it.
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
  // The angle follows the clock at 6 radians a second, nearly one turn. It moves only as frames
  // are drawn, and none is requested here.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + IM_PI * 1.5f, 24);
  draw->PathStroke(u32(palette_.bar), 0, std::max(1.0f, 2.0f * atlas_.scale()));
  afterItem();
}

void ImGuiUi::progressBar(float fraction) {
  beforeItem();
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  const float s = atlas_.scale();
  // A thin groove with the filled part over it, and the percentage after it, as the toolkit writes it.
  char percent[16];
  // The small addition tips halves upwards: a fraction of 0.125 makes 12.51 and is written as 13%.
  std::snprintf(percent, sizeof percent, "%.0f%%", fraction * 100 + 0.01f);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Keeps 40 points even when the later items leave less room.
  const float width = std::max(40.0f * s, ImGui::GetContentRegionAvail().x - laterWidth());
  const float height = ImGui::GetTextLineHeight();
  const ImVec2 at = window->DC.CursorPos;
  const ImRect bb(at, ImVec2(at.x + width, at.y + height));
  // The space is taken before the clipping test below, so a bar scrolled out of view still holds
  // its place.
  ImGui::ItemSize(bb.GetSize());
  if (ImGui::ItemAdd(bb, 0)) {
    ImDrawList* draw = window->DrawList;
    // Room is kept for the widest text, so the bar does not change its length as the digits grow.
    const float textWidth = ImGui::CalcTextSize("100%").x;
    const float barWidth = std::max(0.0f, width - textWidth - 12 * s);
    const float middle = std::round(at.y + height * 0.5f);
    const float groove = std::max(1.0f, std::round(s));
    const float thick = std::max(3.0f, std::round(4 * s));
    draw->AddRectFilled(ImVec2(at.x, middle - groove * 0.5f), ImVec2(at.x + barWidth, middle + groove * 0.5f),
                        u32(palette_.track), groove * 0.5f);
    // The filled part is at least as long as it is thick, which keeps its round ends whole: at
    // scale 1, 0.5% of a bar 300 wide would be 1.5 and is drawn 4 long.
    if (fraction > 0)
      draw->AddRectFilled(ImVec2(at.x, middle - thick * 0.5f),
                          ImVec2(at.x + std::max(thick, barWidth * fraction), middle + thick * 0.5f),
                          u32(palette_.bar), thick * 0.5f);
    const float shown = ImGui::CalcTextSize(percent).x;
    draw->AddText(ImVec2(bb.Max.x - shown, at.y), u32(palette_.text), percent);
  }
  afterItem();
}

bool ImGuiUi::focusShown(ImGuiID id) const {
  const ImGuiContext& g = *GImGui;
  // ImGui has 0 as the focused id when nothing is focused, so an item without an id must not match
  // it.
  return id != 0 && g.NavId == id && !g.NavDisableHighlight;
}

// The ring around the control with the keyboard focus, a gap away from its edge.
void ImGuiUi::focusRing(const ImRect& rect, float rounding) {
  if (!focusShown(GImGui->LastItemData.ID)) return;
  const float s = atlas_.scale();
  const float width = std::max(2.0f, std::round(2 * s));
  // The stroke is centred on its path, hence the half width: at scale 1 the path runs 2 pixels out
  // and leaves 1 pixel free.
  const float gap = std::max(1.0f, std::round(s)) + width * 0.5f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The ring lies outside the control, where the clip rectangle of the window or child could cut
  // it off.
  draw->PushClipRectFullScreen();
  draw->AddRect(ImVec2(rect.Min.x - gap, rect.Min.y - gap), ImVec2(rect.Max.x + gap, rect.Max.y + gap),
                u32(palette_.focus), rounding + gap, 0, width);
  draw->PopClipRect();
}

// Draws a button as text, for button to call. The usable flag affects the looks here; the caller's
// BeginDisabled and its own check keep a disabled link from being pressed.
bool ImGuiUi::link(const std::string& id, std::string_view text, bool usable) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID gid = window->GetID(id.c_str());
  const float s = atlas_.scale();
  const ImVec2 textSize = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  // The padding belongs to the clickable area, which makes it larger than the text.
  const ImVec2 pad(2 * s, 6 * s);
  const ImVec2 at = window->DC.CursorPos;
  const ImRect bb(at, ImVec2(at.x + textSize.x + 2 * pad.x, at.y + textSize.y + 2 * pad.y));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, gid)) return false;
  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(bb, gid, &hovered, &held);
  const Rgba colour = !usable ? palette_.disabledText : hovered ? palette_.linkHover : palette_.link;
  ImDrawList* draw = window->DrawList;
  const ImVec2 textAt(bb.Min.x + pad.x, bb.Min.y + pad.y);
  draw->AddText(textAt, u32(colour), text.data(), text.data() + text.size());
  if (usable && hovered) {
    const float line = std::max(1.0f, std::round(s));
    const float y = textAt.y + textSize.y;
    draw->AddRectFilled(ImVec2(textAt.x, y - line), ImVec2(textAt.x + textSize.x, y), u32(colour));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  focusRing(bb, 4 * s);
  return clicked;
}

bool ImGuiUi::button(std::string_view text, ButtonStyle style) {
  need(text, style.size);
  beforeItem();
  // Buttons of equal text (one "移除" per row) need distinct ImGui ids; the order is stable between frames.
  const std::string id = std::string(text) + "##" + std::to_string(buttonCounts_[std::string(text)]++);
  // Read before BeginDisabled below, so it tells of the surrounding region alone.
  const bool regionEnabled = !(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled);
  const bool usable = style.enabled && regionEnabled;
  ImGui::BeginDisabled(!style.enabled);
  ImGui::PushFont(atlas_.font(style.size));
  bool clicked = false;
  if (style.link) {
    clicked = link(id, text, usable);
  } else {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID gid = window->GetID(id.c_str());
    const float s = atlas_.scale();
    const ImVec2 textSize = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 pad = style.small ? ImVec2(8 * s, 3 * s) : ImVec2(12 * s, 8 * s);
    // Dialog buttons keep a common least width, as Windows draws them.
    const float least = style.small ? 0.0f : 96 * s;
    // At scale 1 a text 40 wide needs 64 with its padding and is widened to 96; a small button has
    // no such minimum.
    const ImVec2 size(std::round(std::max(textSize.x + 2 * pad.x, least)),
                      std::round(textSize.y + 2 * pad.y));
    const ImVec2 at = window->DC.CursorPos;
    const ImRect bb(at, ImVec2(at.x + size.x, at.y + size.y));
    ImGui::ItemSize(size);
    if (ImGui::ItemAdd(bb, gid)) {
      bool hovered = false, held = false;
      clicked = ImGui::ButtonBehavior(bb, gid, &hovered, &held);
      // A button held while the pointer has moved off it is not drawn as pressed.
      const bool pressed = hovered && held;
      const Palette& p = palette_;
      const ControlColours& c = style.primary ? (!usable   ? p.primaryDisabled
                                                 : pressed ? p.primaryPressed
                                                 : hovered ? p.primaryHover
                                                           : p.primary)
                                              : (!usable   ? p.buttonDisabled
                                                 : pressed ? p.buttonPressed
                                                 : hovered ? p.buttonHover
                                                           : p.button);
      const float rounding = 4 * s;
      ImDrawList* draw = window->DrawList;
      draw->AddRectFilled(bb.Min, bb.Max, u32(c.fill), rounding);
      draw->AddRect(bb.Min, bb.Max, u32(c.edge), rounding, 0, std::max(1.0f, std::round(s)));
      const ImVec2 textAt(std::round(bb.Min.x + (size.x - textSize.x) * 0.5f),
                          std::round(bb.Min.y + (size.y - textSize.y) * 0.5f));
      draw->AddText(textAt, u32(c.text), text.data(), text.data() + text.size());
      focusRing(bb, rounding);
    }
  }
  ImGui::PopFont();
  addFocusable(FocusKind::Button, style.takesFocus);
  ImGui::EndDisabled();
  afterItem();
  // Return and Escape reach the primary and cancel buttons through the effect worked out in
  // beforeNewFrame, wherever the focus is.
  const bool byKey = (style.primary && keys_.pressDefault) || (style.cancel && keys_.pressCancel);
  // A press by key bypasses ImGui's own disabled handling, so usable has to be tested here.
  return usable && (clicked || byKey);
}

bool ImGuiUi::checkbox(std::string_view id, bool& value) {
  beforeItem();
  // GetID needs a terminated string, so the view is copied.
  const std::string label(id);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID gid = window->GetID(label.c_str());
  const float s = atlas_.scale();
  const float side = std::round(20 * s);
  const ImVec2 at = window->DC.CursorPos;
  const ImRect bb(at, ImVec2(at.x + side, at.y + side));
  ImGui::ItemSize(bb.GetSize());
  bool toggled = false;
  if (ImGui::ItemAdd(bb, gid)) {
    bool hovered = false, held = false;
    toggled = ImGui::ButtonBehavior(bb, gid, &hovered, &held);
    if (toggled) {
      // Changed before the drawing below, so the new tick shows in the same frame.
      value = !value;
      ImGui::MarkItemEdited(gid);
    }
    const bool disabled = GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled;
    const Palette& p = palette_;
    const float rounding = 4 * s;
    ImDrawList* draw = window->DrawList;
    if (value) {
      const Rgba fill = disabled ? p.primaryDisabled.fill : hovered ? p.boxTickedHover : p.boxTicked;
      draw->AddRectFilled(bb.Min, bb.Max, u32(fill), rounding);
      // At scale 1 the box is 20 wide, the inset 4 and the mark 12.
      const float inset = std::round(side * 0.22f);
      ImGui::RenderCheckMark(draw, ImVec2(bb.Min.x + inset, bb.Min.y + inset),
                             u32(disabled ? p.primaryDisabled.text : p.boxMark), side - 2 * inset);
    } else {
      draw->AddRectFilled(bb.Min, bb.Max, u32(hovered && !disabled ? p.boxFillHover : p.boxFill), rounding);
      draw->AddRect(bb.Min, bb.Max, u32(disabled ? p.buttonDisabled.edge : p.boxEdge), rounding, 0,
                    std::max(1.0f, std::round(s)));
    }
    focusRing(bb, rounding);
  }
  addFocusable(FocusKind::Checkbox);
  afterItem();
  return toggled;
}

// Whatever comes later in any row around the current item is to its right.
float ImGuiUi::laterWidth() const {
  // Meant to be called after beforeItem, when l.items already includes the current item, so k
  // starts at the one after it. With least widths 30 and 50 to come and a spacing of 8, the result
  // is 96. The whole stack is walked, so a row nested in another also leaves room for the outer
  // row's later items.
  float later = 0;
  for (const Layout& l : layout_) {
    if (!l.row) continue;
    const RowSizes& sizes = rows_[l.index];
    for (std::size_t k = static_cast<std::size_t>(l.items); k < sizes.leastWidths.size(); ++k)
      later += std::max(0.0f, sizes.leastWidths[k]) + ImGui::GetStyle().ItemSpacing.x;
  }
  return later;
}

void ImGuiUi::fill() {
  // In a column there is no width to share out, so nothing is drawn or counted.
  if (layout_.empty() || !layout_.back().row) return;
  beforeItem();
  // Takes the spare width and so pushes the later items to the right edge.
  ImGui::Dummy(ImVec2(std::max(0.0f, ImGui::GetContentRegionAvail().x - laterWidth()), 0));
  // The gap may shrink to nothing, so texts before it need not give way for its sake.
  nextLeastWidth_ = 0;
  afterItem(false);
}

void ImGuiUi::logo(float points) {
  beforeItem();
  const float size = std::round(points * atlas_.scale());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  // The icon's drawing (resources/vexto-icon.svg) on its 256-unit grid: a blue tile, a V that is also an
  // arrow, the tray under it.
  const float k = size / 256.0f;
  // For a logo of 64 pixels k is 0.25, and grid point (128, 170) lands at 32 across and 42.5 down.
  const auto p = [&](float x, float y) { return ImVec2(at.x + x * k, at.y + y * k); };
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Marks where the tile's vertices begin. The gradient recolours those alone, so it must be
  // applied before the white strokes are added.
  const int first = draw->VtxBuffer.Size;
  draw->AddRectFilled(p(8, 8), p(248, 248), IM_COL32(0x3D, 0x8B, 0xF2, 0xFF), 52 * k);
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(draw, first, draw->VtxBuffer.Size, p(0, 8), p(0, 248),
                                                IM_COL32(0x3D, 0x8B, 0xF2, 0xFF),
                                                IM_COL32(0x1D, 0x4F, 0xC4, 0xFF));
  const ImU32 white = IM_COL32_WHITE;
  const auto stroke = [&](std::initializer_list<ImVec2> points, float width) {
    const std::vector<ImVec2> line(points);
    draw->AddPolyline(line.data(), static_cast<int>(line.size()), white, 0, width * k);
    for (const ImVec2& point : line) draw->AddCircleFilled(point, width * k * 0.5f, white);  // round ends
  };
  stroke({p(62, 58), p(128, 170), p(194, 58)}, 30);
  stroke({p(128, 46), p(128, 160)}, 22);
  stroke({p(70, 206), p(186, 206)}, 20);
  afterItem();
}

void ImGuiUi::beginDialog(std::string_view title) {
  // endDialog puts this panel back, so a dialog can be shown from within another panel's code.
  beforeDialog_ = panel_;
  panel_ = Panel::Dialog;
  layout_.assign(1, Layout{});
  dialogOpen_ = true;
  const float s = atlas_.scale();
  // Called in each frame the dialog is wanted, but the popup is opened just once; opening it again
  // would restart it.
  if (!ImGui::IsPopupOpen(DIALOG_ID)) ImGui::OpenPopup(DIALOG_ID);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // As wide as its content needs (a long folder), from a dialog's usual width up to the window's.
  const float widest = viewport->WorkSize.x - 48 * s;
  // The least width may not exceed the greatest: at scale 1 in a window 400 wide, both become 352
  // instead of 440 and 352.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(440 * s, widest), 0),
                                      ImVec2(widest, viewport->WorkSize.y));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, imColour(palette_.dialog));
  ImGui::PushStyleColor(ImGuiCol_Border, imColour(palette_.dialogEdge));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24 * s, 20 * s));
  dialogBegun_ = ImGui::BeginPopupModal(DIALOG_ID, nullptr,
                                        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  // ImGui measures a new auto-sized window in a frame it does not show: one more frame shows it.
  if (dialogBegun_ && ImGui::IsWindowAppearing()) layoutChanged_ = true;
  if (dialogBegun_) label(title, {GlyphAtlas::HEADING_SIZE, Tone::Strong, Fit::End});
  space(12);
}

void ImGuiUi::endDialog() {
  // ImGui wants EndPopup only when the popup was begun, while the style entries were pushed either
  // way and are popped either way. So endDialog has to follow each beginDialog.
  if (dialogBegun_) ImGui::EndPopup();
  dialogBegun_ = false;
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  panel_ = beforeDialog_;
}

void ImGuiUi::applyStyle() {
  styledScale_ = atlas_.scale();
  const Palette& p = palette_;
  // Starts from fresh, unscaled values. Scaling the current style again would multiply the
  // factors: going from 1.5 to 2 would give 3.
  ImGuiStyle style;
  ImGui::StyleColorsLight(&style);
  style.WindowPadding = ImVec2(24, 8);
  style.FramePadding = ImVec2(12, 6);
  style.ItemSpacing = ImVec2(8, 6);
  style.ItemInnerSpacing = ImVec2(8, 4);
  style.WindowRounding = 8;
  style.ChildRounding = 8;
  style.FrameRounding = 4;
  style.PopupRounding = 8;
  style.GrabRounding = 4;
  style.ScrollbarSize = 12;
  style.ScrollbarRounding = 6;
  style.WindowBorderSize = 0;
  style.ChildBorderSize = 0;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 1;
  style.DisabledAlpha = 0.5f;
  style.WindowMinSize = ImVec2(1, 1);
  // Has to come after the sizes above, which are in points: a rounding of 8 becomes 12 at scale
  // 1.5.
  style.ScaleAllSizes(atlas_.scale());
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = imColour(p.text);
  c[ImGuiCol_TextDisabled] = imColour(p.disabledText);
  c[ImGuiCol_WindowBg] = imColour(p.background);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  // Tooltips are opaque: nothing of the window shows through them.
  c[ImGuiCol_PopupBg] = imColour(p.tooltip);
  c[ImGuiCol_Border] = imColour(p.tooltipEdge);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = imColour(p.boxFill);
  c[ImGuiCol_FrameBgHovered] = imColour(p.boxFillHover);
  c[ImGuiCol_FrameBgActive] = imColour(p.boxFillHover);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = imColour(withAlpha(p.weak, 0.5f));
  c[ImGuiCol_ScrollbarGrabHovered] = imColour(withAlpha(p.weak, 0.75f));
  c[ImGuiCol_ScrollbarGrabActive] = imColour(p.weak);
  c[ImGuiCol_CheckMark] = imColour(p.boxMark);
  c[ImGuiCol_Button] = imColour(p.button.fill);
  c[ImGuiCol_ButtonHovered] = imColour(p.buttonHover.fill);
  c[ImGuiCol_ButtonActive] = imColour(p.buttonPressed.fill);
  c[ImGuiCol_Separator] = imColour(p.divider);
  c[ImGuiCol_PlotHistogram] = imColour(p.bar);
  c[ImGuiCol_NavHighlight] = imColour(p.focus);
  c[ImGuiCol_ModalWindowDimBg] = imColour(p.shade);
  ImGui::GetStyle() = style;
}

// ImGui stacks these calls, so each one needs its endDisabled, even when the flag is false.
void ImGuiUi::beginDisabled(bool disabled) {
  ImGui::BeginDisabled(disabled);
}
void ImGuiUi::endDisabled() {
  ImGui::EndDisabled();
}

}  // namespace vexto::app
