/*
 * Splits paths into names and tells which names count as one file, from the UTF-8 text alone
 * without asking the disk. Names are compared by folding each code point through two sorted tables
 * and matching the resulting bytes. Resolving a path works on the split list, whose components are
 * views into the caller's text, so that text must outlive them.
 */
#include "platform/names.h"

#include <algorithm>

#include "platform/case_fold_table.h"
#include "platform/text.h"

namespace vexto::names {

namespace {

using detail::CASE_FOLD_EXPANSION_COUNT;
using detail::CASE_FOLD_EXPANSIONS;
using detail::CASE_FOLD_RANGE_COUNT;
using detail::CASE_FOLD_RANGES;

void appendFolded(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  const auto* expansionsEnd = CASE_FOLD_EXPANSIONS + CASE_FOLD_EXPANSION_COUNT;
  const auto* expansion = std::lower_bound(CASE_FOLD_EXPANSIONS, expansionsEnd, c,
                                           [](const auto& e, char32_t value) { return e.from < value; });
  // Expansions are tried before ranges and go out without a second folding; zeros in an entry are
  // padding.
  if (expansion != expansionsEnd && expansion->from == c) {
    for (const char32_t to : expansion->to)
      if (to != 0) text::appendUtf8(out, to);
    return;
  }
  const auto* rangesEnd = CASE_FOLD_RANGES + CASE_FOLD_RANGE_COUNT;
  const auto* range = std::upper_bound(CASE_FOLD_RANGES, rangesEnd, c,
                                       [](char32_t value, const auto& r) { return value < r.first; });
  // upper_bound stops at the first range that starts after c, so only the one before it can hold
  // c; at the table's start there is none.
  if (range != CASE_FOLD_RANGES) {
    --range;
    // With first 0x100 and stride 2, 0x102 would shift but 0x101 would stay. Signed arithmetic
    // lets delta be negative.
    if (c <= range->last && (c - range->first) % range->stride == 0)
      c = static_cast<char32_t>(static_cast<std::int64_t>(c) + range->delta);
  }
  text::appendUtf8(out, c);
}

}  // namespace

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

std::vector<std::string_view> splitComponents(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!isSeparator(path[i])) continue;
    components.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  components.push_back(path.substr(start));
  return components;
}

std::vector<std::string_view> resolvedComponents(std::string_view path) {
  std::vector<std::string_view> resolved;
  for (const std::string_view component : splitComponents(path)) {
    if (component == "..") {
      if (!resolved.empty()) resolved.pop_back();
    } else if (!component.empty() && component != ".") {
      resolved.push_back(component);
    }
  }
  return resolved;
}

std::string foldedName(std::string_view utf8) {
  std::string folded;
  folded.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) appendFolded(folded, text::decodeOne(utf8, i));
  return folded;
}

bool sameName(std::string_view a, std::string_view b) {
  return foldedName(a) == foldedName(b);
}

bool isShortNameAlias(std::string_view component) {
  if (component.find('~') == std::string_view::npos) return false;
  const std::size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  // Characters are counted, not bytes: 中文~1 is 4 characters in 8 bytes and passes, while ABCDEFG~1
  // has 9 and fails.
  if (text::charCount(base) > 8) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view extension = component.substr(dot + 1);
  return extension.find('.') == std::string_view::npos && text::charCount(extension) <= 3;
}

bool hasControlCharacter(std::string_view utf8) {
  return std::any_of(utf8.begin(), utf8.end(), [](char c) {
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so none is mistaken for a
    // control character.
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F;
  });
}

}  // namespace vexto::names
