/*
 * Records each frame's widgets while passing the drawing on to the inner Ui. A widget call draws
 * first and then goes through add, which notes panel, row, enabled state, key and, with a probe,
 * the place on screen. Keys handed to press wait in pending_, move to presses_ in beginFrame and
 * are used up when button or checkbox meets the same key. The begin and end calls must pair up,
 * because the row and disabled stacks are popped without a check.
 */
#include "main/widget_list.h"

#include <algorithm>

namespace vexto::app {

namespace {

// These names are part of a widget's key, so two kinds with the same name share one numbering.
const char* kindName(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::Heading:
    case WidgetKind::Label:
      return "text";  // a label that becomes a heading is still the same text
    case WidgetKind::Button:
      return "button";
    case WidgetKind::Checkbox:
      return "checkbox";
    case WidgetKind::Spinner:
      return "spinner";
    case WidgetKind::ProgressBar:
      return "progress";
    case WidgetKind::Separator:
      return "separator";
    case WidgetKind::Image:
      return "image";
    case WidgetKind::Dialog:
      return "dialog";
    case WidgetKind::Space:
      break;
  }
  return "space";
}

const char* panelName(Panel panel) {
  switch (panel) {
    case Panel::Header:
      return "header";
    case Panel::Footer:
      return "footer";
    case Panel::Dialog:
      return "dialog";
    case Panel::Central:
      break;
  }
  return "central";
}

}  // namespace

ScreenRect ScreenRect::united(const ScreenRect& other) const {
  // An empty rectangle adds nothing; otherwise a default one would stretch the result to the
  // origin.
  if (other.empty()) return *this;
  if (empty()) return other;
  return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
          std::max(bottom, other.bottom)};
}

ScreenRect ScreenRect::intersected(const ScreenRect& other) const {
  const ScreenRect r{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                     std::min(bottom, other.bottom)};
  // Rectangles that do not meet give crossed edges (0 to 10 and 20 to 30 give left 20, right 10);
  // these become all zeros, so such results compare equal.
  return r.empty() ? ScreenRect{} : r;
}

void ListingUi::beginFrame() {
  widgets_.clear();
  // Replaces what was left instead of adding to it: a second beginFrame without new presses leaves
  // none to apply.
  presses_ = std::move(pending_);
  pending_.clear();
  disabled_.clear();
  rows_.clear();
  rowCount_ = 0;
  counts_.clear();
}

void ListingUi::endFrame(std::uint64_t focusedId) {
  presses_.clear();  // their widgets are gone
  // Plain text has toolkit id 0, so without the test for 0 it would count as focused whenever
  // nothing is.
  for (auto& w : widgets_) w.focused = focusedId != 0 && w.toolkitId == focusedId;
}

// Call it after the inner Ui has drawn, as the probe reports the last item. The returned reference
// holds only until the next add, which may move the vector's elements.
ListedWidget& ListingUi::add(WidgetKind kind, std::string_view text) {
  ListedWidget w;
  w.kind = kind;
  w.panel = panel_;
  w.text = std::string(text);
  // One disabled scope around the widget is enough; an inner beginDisabled(false) does not enable
  // it again.
  w.enabled = std::none_of(disabled_.begin(), disabled_.end(), [](bool d) { return d; });
  w.row = rows_.empty() ? -1 : rows_.back();
  const std::string base = std::string(kindName(kind)) + ":" + panelName(panel_) + ":" + w.text;
  // Counting starts at 0: the second "Browse" button in the footer gets "button:footer:Browse#1".
  w.key = base + "#" + std::to_string(counts_[base]++);
  if (probe_) {
    const ToolkitItem item = probe_();
    w.toolkitId = item.id;
    w.rect = item.rect;
    w.visible = item.rect.intersected(item.clip);
  }
  widgets_.push_back(std::move(w));
  return widgets_.back();
}

bool ListingUi::takePress(const ListedWidget& widget) {
  const auto it = std::find(presses_.begin(), presses_.end(), widget.key);
  if (it == presses_.end()) return false;
  // The press is used up even when the widget is disabled, so it does not fire later.
  presses_.erase(it);
  return widget.enabled;
}

void ListingUi::beginPanel(Panel panel) {
  panel_ = panel;
  inner_.beginPanel(panel);
}
void ListingUi::endPanel() {
  inner_.endPanel();
}
void ListingUi::beginDialog(std::string_view title) {
  inner_.beginDialog(title);
  // There is one slot, so this holds the panel for a single open dialog. panel_ changes before
  // add, which puts the title in the dialog too.
  beforeDialog_ = panel_;
  panel_ = Panel::Dialog;
  add(WidgetKind::Dialog, title);
}
void ListingUi::endDialog() {
  inner_.endDialog();
  panel_ = beforeDialog_;
}
void ListingUi::fill() {
  inner_.fill();
  add(WidgetKind::Space, "");
}
void ListingUi::logo(float points) {
  inner_.logo(points);
  add(WidgetKind::Image, "");
}
void ListingUi::space(float points) {
  inner_.space(points);
  add(WidgetKind::Space, "");
}
void ListingUi::heading(std::string_view text) {
  inner_.heading(text);
  add(WidgetKind::Heading, text);
}
void ListingUi::label(std::string_view text, TextStyle style) {
  inner_.label(text, style);
  add(WidgetKind::Label, text).style = style;
}
void ListingUi::separator() {
  inner_.separator();
  add(WidgetKind::Separator, "");
}
void ListingUi::beginRow() {
  inner_.beginRow();
  rows_.push_back(rowCount_++);
}
void ListingUi::endRow() {
  rows_.pop_back();
  inner_.endRow();
}
void ListingUi::beginColumn() {
  inner_.beginColumn();
  // A column takes over the number of the row around it, so its widgets still belong to that row.
  // Outside rows it pushes -1, to give endColumn something to pop.
  rows_.push_back(rows_.empty() ? -1 : rows_.back());
}
void ListingUi::endColumn() {
  rows_.pop_back();
  inner_.endColumn();
}
void ListingUi::spinner() {
  inner_.spinner();
  add(WidgetKind::Spinner, "");
}
void ListingUi::progressBar(float fraction) {
  inner_.progressBar(fraction);
  add(WidgetKind::ProgressBar, "").value = std::clamp(fraction, 0.0f, 1.0f);
}

bool ListingUi::button(std::string_view text, ButtonStyle style) {
  const bool clicked = inner_.button(text, style);
  ListedWidget& w = add(WidgetKind::Button, text);
  w.style.size = style.size;
  w.link = style.link;
  // Must come before takePress, which reads enabled.
  w.enabled = w.enabled && style.enabled;
  // takePress stands first because || would skip it after a toolkit click and leave the press
  // unused. Both together still count as one click.
  return takePress(w) || clicked;
}

bool ListingUi::checkbox(std::string_view id, bool& value) {
  bool toggled = inner_.checkbox(id, value);
  ListedWidget& w = add(WidgetKind::Checkbox, id);
  if (takePress(w)) {
    value = !value;
    toggled = !toggled;  // a click of the toolkit in the same frame and ours cancel out
  }
  // Read after both possible toggles, so the list holds the final value.
  w.checked = value;
  return toggled;
}

void ListingUi::beginDisabled(bool disabled) {
  inner_.beginDisabled(disabled);
  // false is pushed as well, so that endDisabled pops its own entry.
  disabled_.push_back(disabled);
}
void ListingUi::endDisabled() {
  disabled_.pop_back();
  inner_.endDisabled();
}

}  // namespace vexto::app
