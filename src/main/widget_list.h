#pragma once
// The widgets of one frame as a list, for readers besides the toolkit: screen readers on Windows, and tests.
// ListingUi passes every call on to the Ui that draws, keeps what was drawn and where, and presses a widget
// named by its key in the next frame, as a click would.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "main/ui.h"

namespace vexto::app {

// Dialog: the title of a dialog, whose widgets follow it in Panel::Dialog.
enum class WidgetKind {
  Heading,
  Label,
  Button,
  Checkbox,
  Spinner,
  ProgressBar,
  Separator,
  Space,
  Image,
  Dialog
};

// In the toolkit's coordinates (the window's client area, in pixels).
struct ScreenRect {
  float left = 0, top = 0, right = 0, bottom = 0;

  bool empty() const { return !(right > left && bottom > top); }
  bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
  ScreenRect united(const ScreenRect& other) const;
  ScreenRect intersected(const ScreenRect& other) const;
  bool operator==(const ScreenRect&) const = default;
};

// What the toolkit knows of the widget it drew last: its own id (0 for plain text) and its rectangle, and
// the part of the window it can be seen in (a scrolled panel hides the rest).
struct ToolkitItem {
  std::uint64_t id = 0;
  ScreenRect rect;
  ScreenRect clip;
};
using ToolkitProbe = std::function<ToolkitItem()>;

struct ListedWidget {
  WidgetKind kind = WidgetKind::Label;
  Panel panel = Panel::Central;
  std::string text;  // label or button text, checkbox id
  // Who the widget is from frame to frame: kind, panel and text, and which of equal ones it is.
  std::string key;
  TextStyle style;
  bool enabled = true;
  bool checked = false;  // checkbox
  bool link = false;     // button
  float value = 0;       // progress fraction
  int row = -1;          // the innermost row holding the widget, numbered in the frame; -1 outside rows
  std::uint64_t toolkitId = 0;
  ScreenRect rect;
  ScreenRect visible;  // the part that can be seen; empty when scrolled out of view
  bool focused = false;
};

class ListingUi final : public Ui {
 public:
  explicit ListingUi(Ui& inner, ToolkitProbe probe = {}) : inner_(inner), probe_(std::move(probe)) {}

  // Around frameUpdate. The presses asked for since the last frame apply in this one; a frame laid out
  // again (for glyphs or layout) starts a new list without pressing anything twice.
  void beginFrame();
  // The toolkit's id of the widget that has the keyboard focus after the frame (0: none).
  void endFrame(std::uint64_t focusedId = 0);

  const std::vector<ListedWidget>& widgets() const { return widgets_; }
  // Presses the button or toggles the checkbox with this key in the next frame, when it is enabled then.
  void press(std::string key) { pending_.push_back(std::move(key)); }
  bool pressPending() const { return !pending_.empty(); }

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
  void requestClose() override { inner_.requestClose(); }
  void requestRedrawAfter(std::chrono::milliseconds delay) override { inner_.requestRedrawAfter(delay); }
  void describe(std::string_view text) override { inner_.describe(text); }
  bool takeCloseRequest() override { return inner_.takeCloseRequest(); }
  bool copyPressed() override { return inner_.copyPressed(); }
  void copyToClipboard(std::string_view text) override { inner_.copyToClipboard(text); }

 private:
  ListedWidget& add(WidgetKind kind, std::string_view text);
  bool takePress(const ListedWidget& widget);

  Ui& inner_;
  ToolkitProbe probe_;
  std::vector<ListedWidget> widgets_;
  std::vector<std::string> pending_;
  std::vector<std::string> presses_;  // of this frame
  std::vector<bool> disabled_;
  std::vector<int> rows_;  // per open row or column: the innermost enclosing row
  int rowCount_ = 0;
  std::map<std::string, int> counts_;  // widgets per key so far, which tells equal ones apart
  Panel panel_ = Panel::Central;
  Panel beforeDialog_ = Panel::Central;
};

}  // namespace vexto::app
