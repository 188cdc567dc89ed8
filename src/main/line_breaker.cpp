#include "main/line_breaker.h"

#include <cstdint>
#include <optional>

namespace vexto::app {

namespace {

constexpr char32_t ELLIPSIS = U'\u2026';
constexpr char32_t BULLET = U'\u00B7';

struct Char {
  std::size_t begin = 0;  // bytes in the text
  std::size_t end = 0;
  char32_t code = 0;
  float advance = 0;
};

// One character of UTF-8; an ill-formed byte is taken alone, as U+FFFD.
char32_t decode(std::string_view text, std::size_t& at) {
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  int length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    ++at;
    return 0xFFFD;
  }
  if (at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return code;
}

bool isBlank(char32_t c) {
  return c == U' ' || c == U'\t';
}

bool oneOf(char32_t c, std::u32string_view set) {
  return set.find(c) != std::u32string_view::npos;
}

// No line starts with these.
bool isClosing(char32_t c) {
  return oneOf(c, U"，。、；：？！）】》」』〉〕］｝〗〙”’…‥,.;:?!)]}>%");
}

// No line ends with these.
bool isOpening(char32_t c) {
  return oneOf(c, U"（【《「『〈〔［｛〖〘“‘([{<");
}

bool isSlash(char32_t c) {
  return c == U'/' || c == U'\\';
}

// Characters between which Chinese text may break: ideographs, kana, hangul, full-width forms and the
// punctuation set with them.
bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || c == 0x2014 || c == ELLIPSIS || c == 0x201C || c == 0x201D ||
         c == 0x2018 || c == 0x2019 || (c >= 0x2E80 && c <= 0x303F) || (c >= 0x3040 && c <= 0x9FFF) ||
         (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Whether a line may end after `before` and the next start with `after`, blanks between them or not.
bool mayBreak(char32_t before, char32_t after, bool blanks) {
  if (isClosing(after) || isOpening(before) || before == BULLET) return false;
  if (before == 0x2014 && after == 0x2014) return false;  // "——" is one dash
  if (blanks) return true;
  if (isWide(before) || isWide(after)) return true;
  return isSlash(before) && !isSlash(after);
}

std::vector<Char> decodeAll(std::string_view text, const AdvanceFn& advance) {
  std::vector<Char> chars;
  for (std::size_t at = 0; at < text.size();) {
    Char c;
    c.begin = at;
    c.code = decode(text, at);
    c.end = at;
    if (c.code != U'\n' && c.code != U'\r') c.advance = advance(c.code);
    chars.push_back(c);
  }
  return chars;
}

// Lays out one paragraph, chars[first, last), without line feeds.
void breakParagraph(std::string_view text, const std::vector<Char>& chars, std::size_t first,
                    std::size_t last, float width, std::vector<std::string_view>& lines) {
  const auto emit = [&](std::size_t from, std::size_t to) {
    while (to > from && isBlank(chars[to - 1].code)) --to;
    const std::size_t begin = from < chars.size() ? chars[from].begin : text.size();
    lines.push_back(text.substr(begin, to > from ? chars[to - 1].end - begin : 0));
  };
  if (first == last) {
    emit(first, last);
    return;
  }
  // breakBefore[i]: a line may start at chars[i].
  std::vector<bool> breakBefore(last - first, false);
  for (std::size_t i = first; i < last; ++i) {
    if (isBlank(chars[i].code)) continue;
    std::size_t j = i;
    while (j > first && isBlank(chars[j - 1].code)) --j;
    if (j == first) continue;
    breakBefore[i - first] = mayBreak(chars[j - 1].code, chars[i].code, j < i);
  }

  std::size_t start = first;
  while (start < last) {
    float used = 0;  // blanks included
    bool content = false;
    std::optional<std::size_t> lastBreak;
    std::size_t i = start;
    for (; i < last; ++i) {
      if (i > start && breakBefore[i - first]) lastBreak = i;
      if (!isBlank(chars[i].code)) {
        if (content && used + chars[i].advance > width) break;
        content = true;
      }
      used += chars[i].advance;
    }
    if (i == last) {
      emit(start, last);
      return;
    }
    std::size_t end = i;
    if (lastBreak) {
      end = *lastBreak;
    } else {
      // A word longer than the line: cut it, but not right before closing or after opening punctuation;
      // where only one character would be left, the marks go with it and the line overflows.
      const auto glued = [&](std::size_t at) {
        return isClosing(chars[at].code) || isOpening(chars[at - 1].code) || chars[at - 1].code == BULLET ||
               isBlank(chars[at].code);
      };
      while (end - 1 > start && glued(end)) --end;
      while (end < last && glued(end)) ++end;
    }
    emit(start, end);
    start = end;
    while (start < last && isBlank(chars[start].code)) ++start;
  }
}

}  // namespace

std::vector<std::string_view> breakLines(std::string_view text, float width, const AdvanceFn& advance) {
  const std::vector<Char> chars = decodeAll(text, advance);
  std::vector<std::string_view> lines;
  std::size_t first = 0;
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && chars[i].code != U'\n') continue;
    std::size_t last = i;
    if (last > first && chars[last - 1].code == U'\r') --last;
    breakParagraph(text, chars, first, last, width, lines);
    first = i + 1;
  }
  return lines;
}

float textWidth(std::string_view text, const AdvanceFn& advance) {
  float width = 0;
  for (const Char& c : decodeAll(text, advance)) width += c.advance;
  return width;
}

std::string elide(std::string_view text, float width, const AdvanceFn& advance) {
  const std::vector<Char> chars = decodeAll(text, advance);
  float total = 0;
  bool oneLine = true;
  for (const Char& c : chars) {
    total += c.advance;
    if (c.code == U'\n' || c.code == U'\r') oneLine = false;
  }
  if (oneLine && total <= width) return std::string(text);
  const float room = width - advance(ELLIPSIS);
  float used = 0;
  std::size_t end = 0;
  for (const Char& c : chars) {
    if (c.code == U'\n' || c.code == U'\r' || used + c.advance > room) break;
    used += c.advance;
    ++end;
  }
  while (end > 0 && isBlank(chars[end - 1].code)) --end;
  return std::string(text.substr(0, end > 0 ? chars[end - 1].end : 0)) + "\u2026";
}

}  // namespace vexto::app
