/*
 * Plays the window's part without drawing. Input queued between frames is taken over when frame
 * starts; frameUpdate then calls the widget methods, which append to shown_ and answer from that
 * input. Key presses and focus depend on what the previous frame showed, so applyKeys runs before
 * shown_ is cleared and moveFocus after it has been refilled. Begin and end calls must pair up, or
 * std::logic_error is thrown.
 */
#include "main/recording_ui.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

namespace vexto::app {

void RecordingUi::frame(InstallerApp& app) {
  // Where each button stood: a dialog's 取消 is not the footer's 取消, though they read the same.
  std::vector<std::pair<Panel, std::string>> before;
  for (const auto& w : shown_)
    if (w.kind == WidgetKind::Button) before.emplace_back(w.panel, w.text);
  // Must precede applyKeys, which adds the clicks made by keys to clicks_. Anything queued after
  // this point waits for the next frame.
  clicks_ = std::move(pendingClicks_);
  pendingClicks_.clear();
  applyKeys();
  shown_.clear();
  missed_.clear();
  copy_ = std::exchange(pendingCopy_, false);
  closeAsk_ = std::exchange(pendingCloseAsk_, false);
  closeRequested_ = false;
  redrawAfter_.reset();
  frameUpdate(*this, app);
  // Unbalanced begin/end calls would corrupt the real toolkit's layout; fail loudly here instead.
  if (panel_ || inDialog_ || !disabledStack_.empty() || !layoutStack_.empty())
    throw std::logic_error("unbalanced layout");
  // Widgets erase the clicks they take, so what is left, key-made clicks included, hit nothing
  // enabled.
  missed_ = clicks_;
  // A default or cancel key lasts one frame, even if no button answered it.
  pressDefault_ = pressCancel_ = false;
  moveFocus(before);
}

// The keys act on the focus of the frame before, as the window's keys act on what shows the focus mark.
void RecordingUi::applyKeys() {
  // Stays None when the focused text is no longer shown enabled; keyEffect must then ask for
  // neither a press nor a toggle, since focused_ may be empty below.
  FocusKind kind = FocusKind::None;
  if (focused_) {
    for (const auto& w : shown_) {
      if (w.text != *focused_ || !w.enabled) continue;
      if (w.kind == WidgetKind::Button) kind = FocusKind::Button;
      if (w.kind == WidgetKind::Checkbox) kind = FocusKind::Checkbox;
      break;
    }
  }
  for (const Key key : pendingKeys_) {
    const KeyEffect effect = keyEffect(key, kind);
    if (effect.pressFocused || effect.toggleFocused) clicks_.push_back(*focused_);
    pressDefault_ = pressDefault_ || effect.pressDefault;
    pressCancel_ = pressCancel_ || effect.pressCancel;
  }
  pendingKeys_.clear();
}

std::vector<std::string> RecordingUi::focusables() const {
  // An open dialog keeps the keyboard.
  const bool dialog = std::any_of(shown_.begin(), shown_.end(),
                                  [](const ShownWidget& w) { return w.kind == WidgetKind::Dialog; });
  std::vector<const ShownWidget*> found;
  for (const auto& w : shown_)
    if ((w.kind == WidgetKind::Button || w.kind == WidgetKind::Checkbox) && w.enabled &&
        (!dialog || w.panel == Panel::Dialog))
      found.push_back(&w);
  // Stable, so widgets of one panel keep the order they were added in.
  std::stable_sort(found.begin(), found.end(), [](const ShownWidget* a, const ShownWidget* b) {
    return screenOrder(a->panel) < screenOrder(b->panel);
  });
  std::vector<std::string> texts;
  for (const ShownWidget* w : found) texts.push_back(w->text);
  return texts;
}

void RecordingUi::moveFocus(const std::vector<std::pair<Panel, std::string>>& before) {
  const std::vector<std::string> now = focusables();
  // Only a button absent from the previous frame grabs the focus. When the exit question opens,
  // 继续安装 gets it; a frame later that button is in before, so a focus moved to 退出 stays there.
  for (const auto& w : shown_) {
    if (w.kind == WidgetKind::Button && w.takesFocus && w.enabled &&
        std::find(before.begin(), before.end(), std::pair(w.panel, w.text)) == before.end()) {
      focused_ = w.text;
      return;
    }
  }
  if (focused_ && std::find(now.begin(), now.end(), *focused_) != now.end()) return;
  // Reached when the focused widget has gone or been disabled, as when a dialog closes.
  focused_ = now.empty() ? std::nullopt : std::optional<std::string>(now.front());
}

void RecordingUi::describe(std::string_view text) {
  // Applies to the widget added last, so it must directly follow that widget's call.
  if (!shown_.empty()) shown_.back().tooltip = std::string(text);
}

bool RecordingUi::takeCloseRequest() {
  // True at most once per frame: reading the request uses it up.
  return std::exchange(closeAsk_, false);
}

// The pointer leads into shown_ and is valid only until the next frame.
const ShownWidget* RecordingUi::find(std::string_view text) const {
  for (const auto& w : shown_)
    if (w.text == text) return &w;
  return nullptr;
}

const ShownWidget* RecordingUi::find(std::string_view text, Panel panel) const {
  for (const auto& w : shown_)
    if (w.text == text && w.panel == panel) return &w;
  return nullptr;
}

std::vector<std::string> RecordingUi::texts(Panel panel) const {
  std::vector<std::string> out;
  for (const auto& w : shown_) {
    if (w.panel != panel) continue;
    if (w.kind == WidgetKind::Label || w.kind == WidgetKind::Heading || w.kind == WidgetKind::Button)
      out.push_back(w.text);
  }
  return out;
}

// The returned reference is valid only until the next add, which may reallocate shown_.
ShownWidget& RecordingUi::add(WidgetKind kind, std::string_view text) {
  if (!panel_) throw std::logic_error("widget outside a panel");
  ShownWidget w{kind, *panel_, std::string(text), {}};
  // One disabled scope anywhere around the widget is enough: with true outside and false inside,
  // it is still disabled.
  w.enabled = std::none_of(disabledStack_.begin(), disabledStack_.end(), [](bool d) { return d; });
  // Only the innermost layout counts, so a widget in a column inside a row has inRow false.
  w.inRow = !layoutStack_.empty() && layoutStack_.back();
  shown_.push_back(std::move(w));
  return shown_.back();
}

bool RecordingUi::takeClick(std::string_view text, bool enabled) {
  // A disabled widget leaves the click for a later one of the same text: with the footer disabled
  // behind a dialog, a click on 取消 reaches the dialog's button.
  if (!enabled) return false;
  const auto it = std::find(clicks_.begin(), clicks_.end(), text);
  if (it == clicks_.end()) return false;
  // Each click serves one widget, so two enabled buttons of the same text need two clicks.
  clicks_.erase(it);
  return true;
}

void RecordingUi::beginPanel(Panel panel) {
  if (panel_) throw std::logic_error("nested panel");
  panel_ = panel;
}
void RecordingUi::endPanel() {
  if (!panel_) throw std::logic_error("endPanel without beginPanel");
  panel_.reset();
}
void RecordingUi::beginDialog(std::string_view title) {
  if (inDialog_) throw std::logic_error("nested dialog");
  inDialog_ = true;
  // May be empty, as a dialog can open outside any panel; endDialog restores it either way.
  beforeDialog_ = panel_;
  panel_ = Panel::Dialog;
  add(WidgetKind::Dialog, title);
}
void RecordingUi::endDialog() {
  if (!inDialog_) throw std::logic_error("endDialog without beginDialog");
  inDialog_ = false;
  panel_ = beforeDialog_;
}
void RecordingUi::fill() {
  // The negative value tells a fill from a space of a given size.
  add(WidgetKind::Space, "").value = -1;
}
void RecordingUi::logo(float points) {
  add(WidgetKind::Image, "").value = points;
}
void RecordingUi::space(float points) {
  add(WidgetKind::Space, "").value = points;
}
void RecordingUi::heading(std::string_view text) {
  add(WidgetKind::Heading, text);
}
void RecordingUi::label(std::string_view text, TextStyle style) {
  add(WidgetKind::Label, text).style = style;
}
void RecordingUi::separator() {
  add(WidgetKind::Separator, "");
}
void RecordingUi::beginRow() {
  // Rows and columns share one stack, so closing them in the wrong order throws.
  layoutStack_.push_back(true);
}
void RecordingUi::endRow() {
  if (layoutStack_.empty() || !layoutStack_.back()) throw std::logic_error("endRow mismatch");
  layoutStack_.pop_back();
}
void RecordingUi::beginColumn() {
  layoutStack_.push_back(false);
}
void RecordingUi::endColumn() {
  if (layoutStack_.empty() || layoutStack_.back()) throw std::logic_error("endColumn mismatch");
  layoutStack_.pop_back();
}
void RecordingUi::spinner() {
  add(WidgetKind::Spinner, "");
}
void RecordingUi::progressBar(float fraction) {
  add(WidgetKind::ProgressBar, "").value = fraction;
}

bool RecordingUi::button(std::string_view text, ButtonStyle style) {
  auto& w = add(WidgetKind::Button, text);
  w.style.size = style.size;
  w.small = style.small;
  w.enabled = w.enabled && style.enabled;
  w.primary = style.primary;
  w.cancel = style.cancel;
  w.takesFocus = style.takesFocus;
  bool clicked = takeClick(text, w.enabled);
  // The key press is not used up here: every enabled primary button of the frame answers it. The
  // cancel key works likewise, and a button that is both answers either key.
  if (w.enabled && style.primary && pressDefault_) clicked = true;
  if (w.enabled && style.cancel && pressCancel_) clicked = true;
  return clicked;
}

bool RecordingUi::checkbox(std::string_view id, bool& value) {
  auto& w = add(WidgetKind::Checkbox, id);
  const bool clicked = takeClick(id, w.enabled);
  if (clicked) value = !value;
  // Taken after the flip, so the frame of the click already records the new state.
  w.checked = value;
  return clicked;
}

void RecordingUi::beginDisabled(bool disabled) {
  // False is pushed too, so that each endDisabled has an entry to remove.
  disabledStack_.push_back(disabled);
}
void RecordingUi::endDisabled() {
  if (disabledStack_.empty()) throw std::logic_error("endDisabled without beginDisabled");
  disabledStack_.pop_back();
}

}  // namespace vexto::app
