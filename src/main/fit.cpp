/*
 * Shortens texts to a width measured through the caller's advance function. fitRow walks a row
 * from left to right and has fitText cut each text to the room left; fitText in turn picks
 * elideMiddle, a cut at the end, or no cut. leastWidth tells fitRow how much to hold back for the
 * items that follow. Nothing is kept between calls.
 */
#include "main/fit.h"

#include <algorithm>

namespace vexto::app {

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view BULLET = "\u00B7 ";

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// The length of the root of a path: "C:\", "/", "\\server\share\", or nothing for a relative one.
std::size_t rootLength(std::string_view path) {
  std::size_t at = 0;
  if (path.size() >= 2 && path[1] == ':') at = 2;
  const std::size_t leading = at;
  while (at < path.size() && isSeparator(path[at])) ++at;
  if (at - leading >= 2) {  // a network path keeps its server and share
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !isSeparator(path[at])) ++at;
      while (at < path.size() && isSeparator(path[at])) ++at;
    }
  }
  return at;
}

}  // namespace

std::string elideMiddle(std::string_view path, float width, const AdvanceFn& advance) {
  if (path.find('\n') == std::string_view::npos && textWidth(path, advance) <= width)
    return std::string(path);
  const std::size_t root = rootLength(path);
  std::string_view rest = path.substr(root);
  while (!rest.empty() && isSeparator(rest.back())) rest.remove_suffix(1);
  // Starts of the tails, from the last component backwards.
  std::string best;
  // Tries ever longer tails and stops at the first too wide. For a path under "C:\" ending in
  // "\SketchUp\Plugins", 12 units at one per character hold "C:\…\Plugins" (3 + 1 + 8); one
  // component more takes 21, so the shorter tail stays.
  for (std::size_t end = rest.size(); end > 0;) {
    const std::size_t cut = rest.find_last_of("\\/", end - 1);
    if (cut == std::string_view::npos) break;  // the whole rest would be no shorter
    const std::string candidate =
        std::string(path.substr(0, root)) + std::string(ELLIPSIS) + std::string(rest.substr(cut));
    if (textWidth(candidate, advance) > width) break;
    best = candidate;
    end = cut;
  }
  if (!best.empty()) return best;
  return elide(path, width, advance);
}

std::string fitText(std::string_view text, Fit fit, float width, const AdvanceFn& advance) {
  switch (fit) {
    case Fit::Fixed:
      return std::string(text);
    case Fit::Middle:
      return elideMiddle(text, width, advance);
    case Fit::Wrap:
    case Fit::End:
      break;
  }
  return elide(text, width, advance);
}

float leastWidth(std::string_view text, Fit fit, const AdvanceFn& advance) {
  if (fit == Fit::Fixed) return textWidth(text, advance);
  // A text narrower than the ellipsis needs no more than its own width, an empty one nothing.
  return std::min(textWidth(text, advance), textWidth(ELLIPSIS, advance));
}

std::vector<std::string> fitRow(const std::vector<RowItem>& items, float width, float spacing,
                                const AdvanceFn& advance) {
  std::vector<std::string> shown;
  float x = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) x += spacing;
    const RowItem& item = items[k];
    if (item.fixedWidth >= 0) {
      shown.emplace_back();
      x += item.fixedWidth;
      continue;
    }
    // Room held back for the items after this one, spacing included; without it a long text would
    // push a later button out of the row.
    float later = 0;
    for (std::size_t j = k + 1; j < items.size(); ++j)
      later += spacing + (items[j].fixedWidth >= 0 ? items[j].fixedWidth
                                                   : leastWidth(items[j].text, items[j].fit, advance));
    shown.push_back(fitText(item.text, item.fit, width - x - later, advance));
    // Adds the width shown, not the room offered, so what a short text leaves over goes to the
    // items after it.
    x += textWidth(shown.back(), advance);
  }
  return shown;
}

HangingLines breakHanging(std::string_view text, float width, const AdvanceFn& advance) {
  if (text.substr(0, BULLET.size()) != BULLET) return {{}, breakLines(text, width, advance)};
  // Cut from text rather than taken from BULLET: the view is valid only while the caller's text
  // lives.
  const std::string_view bullet = text.substr(0, BULLET.size());
  return {bullet, breakLines(text.substr(BULLET.size()), width - textWidth(bullet, advance), advance)};
}

}  // namespace vexto::app
