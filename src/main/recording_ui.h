#pragma once
// A widget layer that draws nothing: it keeps what a frame showed (texts, colours, sizes, enabled states,
// panels) and lets a test click a widget by its text in the next frame. For tests of the screens.

#include <optional>
#include <string>
#include <vector>

#include "main/app.h"
#include "main/keys.h"
#include "main/ui.h"
#include "main/widget_list.h"

namespace vexto::app {

struct ShownWidget {
  WidgetKind kind;
  Panel panel;
  std::string text;  // label or button text, checkbox id
  TextStyle style;   // texts and buttons (size)
  bool enabled = true;
  bool small = false;
  bool checked = false;  // checkbox
  float value = 0;       // progress fraction, space size
  bool inRow = false;
  bool primary = false;  // button
  bool cancel = false;   // button
  bool takesFocus = false;
  std::string tooltip = {};
};

class RecordingUi final : public Ui {
 public:
  // Clicks the widget with this text (a button's text or a checkbox id) in the next frame.
  void click(std::string text) { pendingClicks_.push_back(std::move(text)); }
  // A key pressed before the next frame, acting on the focus as the window's keys do.
  void press(Key key) { pendingKeys_.push_back(key); }
  // Moves the keyboard focus to the enabled button or checkbox with this text, as Tab would.
  void focusOn(std::string text) { focused_ = std::move(text); }
  // Where the focus is after the last frame: it stays on its widget while that is shown and enabled, goes to
  // a takesFocus button that has just appeared, else to the first button or checkbox on screen.
  const std::optional<std::string>& focused() const { return focused_; }
  // Ctrl+C before the next frame.
  void pressCopy() { pendingCopy_ = true; }
  const std::string& clipboard() const { return clipboard_; }
  // The user asks to close the window (its close control) before the next frame.
  void askToClose() { pendingCloseAsk_ = true; }

  // Runs one frame of the application and keeps what it showed.
  void frame(InstallerApp& app);

  const std::vector<ShownWidget>& shown() const { return shown_; }
  // Clicks of the last frame that hit no enabled widget.
  const std::vector<std::string>& missedClicks() const { return missed_; }
  bool closeRequested() const { return closeRequested_; }
  std::optional<std::chrono::milliseconds> redrawAfter() const { return redrawAfter_; }

  // The first widget of the last frame with this text (any panel, or the given one).
  const ShownWidget* find(std::string_view text) const;
  const ShownWidget* find(std::string_view text, Panel panel) const;
  bool shows(std::string_view text) const { return find(text) != nullptr; }
  // The texts of the labels, headings and buttons of one panel, in order.
  std::vector<std::string> texts(Panel panel) const;

  void beginPanel(Panel panel) override;
  void endPanel() override;
  void beginDialog(std::string_view title) override;
  void endDialog() override;
  void space(float points) override;
  void fill() override;
  void logo(float points) override;
  void heading(std::string_view text) override;
  void label(std::string_view text, TextStyle style) override;
  void separator() override;
  void beginRow() override;
  void endRow() override;
  void beginColumn() override;
  void endColumn() override;
  void spinner() override;
  void progressBar(float fraction) override;
  bool button(std::string_view text, ButtonStyle style) override;
  bool checkbox(std::string_view id, bool& value) override;
  void beginDisabled(bool disabled) override;
  void endDisabled() override;
  void requestClose() override { closeRequested_ = true; }
  void requestRedrawAfter(std::chrono::milliseconds delay) override { redrawAfter_ = delay; }
  void describe(std::string_view text) override;
  bool takeCloseRequest() override;
  bool copyPressed() override { return copy_; }
  void copyToClipboard(std::string_view text) override { clipboard_ = std::string(text); }

 private:
  ShownWidget& add(WidgetKind kind, std::string_view text);
  bool takeClick(std::string_view text, bool enabled);
  void applyKeys();
  void moveFocus(const std::vector<std::pair<Panel, std::string>>& before);
  std::vector<std::string> focusables() const;

  std::vector<ShownWidget> shown_;
  std::vector<std::string> pendingClicks_;
  std::vector<std::string> clicks_;
  std::vector<std::string> missed_;
  std::vector<bool> disabledStack_;
  std::vector<bool> layoutStack_;  // true for a row
  std::optional<Panel> panel_;
  std::optional<Panel> beforeDialog_;
  bool inDialog_ = false;
  std::vector<Key> pendingKeys_;
  std::optional<std::string> focused_;
  bool pressDefault_ = false;
  bool pressCancel_ = false;
  bool pendingCopy_ = false;
  bool copy_ = false;
  std::string clipboard_;
  bool pendingCloseAsk_ = false;
  bool closeAsk_ = false;
  bool closeRequested_ = false;
  std::optional<std::chrono::milliseconds> redrawAfter_;
};

}  // namespace vexto::app
