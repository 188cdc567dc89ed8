#pragma once
// Line breaking for Chinese text mixed with Latin words, numbers and paths. The toolkit's own wrapping breaks
// only at ASCII blanks and punctuation, which leaves Chinese lines ragged and paths hanging off the edge.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::app {

// The advance of one character in the font and size the text is drawn with.
using AdvanceFn = std::function<float(char32_t)>;

// Breaks text into lines no wider than width. A line may end between two Chinese characters, at blanks
// (which are dropped there) and after "\" or "/"; never before closing punctuation (，。、；：？！）】》」』…
// and their ASCII forms), never after opening punctuation (（【《「『 and ASCII ones) nor after the bullet
// "·". Latin words and numbers stay whole unless longer than a line. A line feed always ends a line. The
// lines are views into text.
std::vector<std::string_view> breakLines(std::string_view text, float width, const AdvanceFn& advance);

// The text on one line of at most width: itself when it fits, else its longest start that fits with a
// trailing "…". A line feed counts as not fitting.
std::string elide(std::string_view text, float width, const AdvanceFn& advance);

// The width of a text on one line.
float textWidth(std::string_view text, const AdvanceFn& advance);

}  // namespace vexto::app
