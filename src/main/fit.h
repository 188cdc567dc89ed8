#pragma once
// What gives way when texts do not fit: a path loses its middle, a note its end, a caption nothing; in a row
// the texts that may give way do so before the fixed ones.

#include <string>
#include <string_view>
#include <vector>

#include "main/line_breaker.h"
#include "main/ui.h"

namespace vexto::app {

// A path on one line of at most width: itself when it fits, else its root ("C:\", "/", "\\server\") and as
// many of its last components as fit, joined by "…" ("C:\…\SketchUp 2024\SketchUp\Plugins"). When not even
// the last component fits beside the root, the end is cut off instead.
std::string elideMiddle(std::string_view path, float width, const AdvanceFn& advance);

// The text on one line of at most width as fit says (Wrap as End); Fixed texts are returned whole.
std::string fitText(std::string_view text, Fit fit, float width, const AdvanceFn& advance);

// The least room a text takes in a row: all of it when Fixed, else the "…" it may shrink to.
float leastWidth(std::string_view text, Fit fit, const AdvanceFn& advance);

// One item of a row: a text with its fit, or something of a fixed width (a button, a spinner).
struct RowItem {
  std::string text;
  Fit fit = Fit::End;
  float fixedWidth = -1;  // >= 0: not a text
};

// What each item of a row shows in width, with spacing between items: each text gets the room left once
// the items after it have their least width. The shown text of a non-text item is empty.
std::vector<std::string> fitRow(const std::vector<RowItem>& items, float width, float spacing,
                                const AdvanceFn& advance);

// A "· " line broken to width so that its later lines hang under the first character after the bullet:
// the bullet, and the lines of the rest broken to width less the bullet's width. Another text gives an
// empty bullet and its lines.
struct HangingLines {
  std::string_view bullet;
  std::vector<std::string_view> lines;
};
HangingLines breakHanging(std::string_view text, float width, const AdvanceFn& advance);

}  // namespace vexto::app
