/*
 * Splits version strings into numeric and pre-release parts, ranks them, and builds the downgrade
 * decision on that ranking, next to the texts shown to the user. compareVersions parses both sides
 * first and gives no answer if either fails; otherwise the numbers decide, and the pre-release
 * parts matter only when the numbers tie. The parsed parts are views into the caller's strings, so
 * they must not outlive those strings.
 */
#include "session/downgrade.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace vexto::session {

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Yields at least one part: empty text gives one empty part and "2..1" gives "2", "" and "1",
// which is how parseVersion comes to reject both.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Numbers of any length, without overflow: leading zeros dropped, then the longer is larger.
int compareNumbers(std::string_view a, std::string_view b) {
  // For all zeros the search returns npos, which min clamps to the length: "0" and "000" both
  // become empty and compare equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

struct Version {
  std::vector<std::string_view> numbers;
  std::vector<std::string_view> preRelease;  // empty: a release
};

std::optional<Version> parseVersion(std::string_view text) {
  // Build metadata is cut first, so that a dash inside it, as in "2.1+a-b", does not start a
  // pre-release.
  text = text.substr(0, text.find('+'));
  const std::size_t dash = text.find('-');
  Version version;
  version.numbers = split(text.substr(0, dash), '.');
  if (!std::all_of(version.numbers.begin(), version.numbers.end(), allDigits)) return std::nullopt;
  if (dash != std::string_view::npos) {
    // Only the first dash separates, so "1.0-rc-1" keeps "rc-1" whole. "2.1-" yields one empty
    // part and is refused, so an empty list in the result means there was no dash.
    version.preRelease = split(text.substr(dash + 1), '.');
    if (std::any_of(version.preRelease.begin(), version.preRelease.end(),
                    [](std::string_view part) { return part.empty(); }))
      return std::nullopt;
  }
  return version;
}

// Numeric identifiers below the others, and by value; the rest by their bytes; a shorter list that is a
// prefix of the other is lower.
int comparePreRelease(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool numericA = allDigits(a[i]), numericB = allDigits(b[i]);
    int order = 0;
    if (numericA && numericB)
      order = compareNumbers(a[i], b[i]);
    else if (numericA != numericB)
      order = numericA ? -1 : 1;
    else
      order = a[i].compare(b[i]) < 0 ? -1 : (a[i] == b[i] ? 0 : 1);
    if (order != 0) return order;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  const std::optional<Version> left = parseVersion(a), right = parseVersion(b);
  if (!left || !right) return std::nullopt;
  const std::size_t count = std::max(left->numbers.size(), right->numbers.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view x = i < left->numbers.size() ? left->numbers[i] : "0";
    const std::string_view y = i < right->numbers.size() ? right->numbers[i] : "0";
    if (const int order = compareNumbers(x, y); order != 0) return order;
  }
  // Must come before comparePreRelease, which would take a release's empty list for a prefix and
  // rank it lower.
  if (left->preRelease.empty() != right->preRelease.empty()) return left->preRelease.empty() ? 1 : -1;
  return comparePreRelease(left->preRelease, right->preRelease);
}

bool isDowngrade(const std::optional<std::string>& present, std::string_view incoming) {
  if (!present) return false;
  const std::optional<int> order = compareVersions(incoming, *present);
  // A version that cannot be parsed, on either side, gives no order and so counts as no downgrade.
  return order && *order < 0;
}

std::string notDowngradedLine(const std::filesystem::path& dir, std::string_view present) {
  return platform::pathToText(dir) + "：已是更新的版本 " + std::string(present) + "，未降级";
}

std::string downgradeQuestion(std::string_view where, std::string_view present, std::string_view incoming) {
  return "将把 " + std::string(where) + " 中的 Vexto 从 " + std::string(present) + " 降级到 " +
         std::string(incoming) + "，确定吗？";
}

}  // namespace vexto::session
