#pragma once
// The widget layer the screens are written against: the few things the installer draws, in its own terms.
// ImGuiUi draws them; RecordingUi keeps what a frame showed so tests can read it and click by label.

#include <chrono>
#include <string_view>

namespace vexto::app {

// Colour of a text: the body colour, the emphasised and dimmed ones, and the theme's error (red) and
// warning (orange) colours.
enum class Tone { Normal, Strong, Weak, Error, Warning };

// What a text does when it does not fit its room. Outside a row, Wrap breaks it into lines (a "· " line hangs
// its later lines under the first character after the bullet); in a row Wrap acts as End. End cuts the end
// off with "…"; Middle cuts the middle, keeping the root and the tail (paths); Fixed never gives way. In a
// row the Fixed texts keep their room and the others give way first. A shortened text shows whole in a
// tooltip.
enum class Fit { Wrap, End, Middle, Fixed };

struct TextStyle {
  float size = 0.0f;  // points; 0 is the body size
  Tone tone = Tone::Normal;
  Fit fit = Fit::Wrap;
};

struct ButtonStyle {
  float size = 0.0f;  // text size in points; 0 is the body size
  bool small = false;
  bool enabled = true;
  // The screen's default button: drawn in the accent colour, and Return presses it unless the focus is on
  // another button.
  bool primary = false;
  // Escape presses it.
  bool cancel = false;
  // Takes the keyboard focus in the frame it first appears (a question's safe answer).
  bool takesFocus = false;
  bool link = false;  // opens something outside the window (a folder, a web page): a link to screen readers
};

// Dialog: what a dialog over the window shows (beginDialog).
enum class Panel { Header, Footer, Central, Dialog };

// Screen order: the header, the central panel, the footer, then a dialog over them, whatever order they are
// laid out in.
inline int screenOrder(Panel panel) {
  switch (panel) {
    case Panel::Header:
      return 0;
    case Panel::Central:
      return 1;
    case Panel::Footer:
      return 2;
    case Panel::Dialog:
      break;
  }
  return 3;
}

class Ui {
 public:
  virtual ~Ui() = default;

  // Top and bottom panels span the window; the central one takes the rest and scrolls vertically.
  virtual void beginPanel(Panel panel) = 0;
  virtual void endPanel() = 0;

  // A modal dialog with its own title, centred over the window: while it is open the widgets behind it do
  // not react and the keyboard stays inside it. Laid out after the panels.
  virtual void beginDialog(std::string_view title) = 0;
  virtual void endDialog() = 0;

  virtual void space(float points) = 0;
  // In a row: the items after it go to the row's right end.
  virtual void fill() = 0;
  // The program's icon, this many points square.
  virtual void logo(float points) = 0;
  virtual void heading(std::string_view text) = 0;
  virtual void label(std::string_view text, TextStyle style = {}) = 0;
  virtual void separator() = 0;
  // A row lays its items out left to right, centred vertically; a column top to bottom.
  virtual void beginRow() = 0;
  virtual void endRow() = 0;
  virtual void beginColumn() = 0;
  virtual void endColumn() = 0;
  // A spinner as tall as a button.
  virtual void spinner() = 0;
  // Filled to fraction (clamped to 0 … 1), with the percentage written on it.
  virtual void progressBar(float fraction) = 0;
  // True in the frame the button was clicked.
  virtual bool button(std::string_view text, ButtonStyle style = {}) = 0;
  // A checkbox without text; id tells checkboxes apart. True when toggled this frame.
  virtual bool checkbox(std::string_view id, bool& value) = 0;
  // Every widget between begin and end is greyed out and does not react.
  virtual void beginDisabled(bool disabled) = 0;
  virtual void endDisabled() = 0;

  virtual void requestClose() = 0;
  virtual void requestRedrawAfter(std::chrono::milliseconds delay) = 0;

  // A tooltip for the widget just drawn, shown while it is hovered or has the keyboard focus.
  virtual void describe(std::string_view text) = 0;
  // True once after the user asked the window to close (its close control, Alt+F4); the window stays open
  // until requestClose.
  virtual bool takeCloseRequest() = 0;
  // True in the frame Ctrl+C was pressed; copyToClipboard puts a text on the system clipboard.
  virtual bool copyPressed() = 0;
  virtual void copyToClipboard(std::string_view text) = 0;
};

// Scoped helpers so begin/end pairs cannot drift apart.
class RowScope {
 public:
  explicit RowScope(Ui& ui) : ui_(ui) { ui_.beginRow(); }
  ~RowScope() { ui_.endRow(); }
  RowScope(const RowScope&) = delete;
  RowScope& operator=(const RowScope&) = delete;

 private:
  Ui& ui_;
};

class ColumnScope {
 public:
  explicit ColumnScope(Ui& ui) : ui_(ui) { ui_.beginColumn(); }
  ~ColumnScope() { ui_.endColumn(); }
  ColumnScope(const ColumnScope&) = delete;
  ColumnScope& operator=(const ColumnScope&) = delete;

 private:
  Ui& ui_;
};

class DisabledScope {
 public:
  DisabledScope(Ui& ui, bool disabled) : ui_(ui) { ui_.beginDisabled(disabled); }
  ~DisabledScope() { ui_.endDisabled(); }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;

 private:
  Ui& ui_;
};

class DialogScope {
 public:
  DialogScope(Ui& ui, std::string_view title) : ui_(ui) { ui_.beginDialog(title); }
  ~DialogScope() { ui_.endDialog(); }
  DialogScope(const DialogScope&) = delete;
  DialogScope& operator=(const DialogScope&) = delete;

 private:
  Ui& ui_;
};

class PanelScope {
 public:
  PanelScope(Ui& ui, Panel panel) : ui_(ui) { ui_.beginPanel(panel); }
  ~PanelScope() { ui_.endPanel(); }
  PanelScope(const PanelScope&) = delete;
  PanelScope& operator=(const PanelScope&) = delete;

 private:
  Ui& ui_;
};

}  // namespace vexto::app
