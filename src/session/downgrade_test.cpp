/*
 * Checks the ordering of version strings through a table of pairs, then the downgrade decision and
 * the wording of its question. Each pair that can be compared is also compared the other way
 * round, so a row covers both directions.
 */
#include "session/downgrade.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace vexto::session {
namespace {

TEST(VersionOrder, NumericDottedWithPreReleasesBelowTheirRelease) {
  // a, b, sign of the comparison (a against b); 2 for "cannot be compared".
  const std::vector<std::tuple<const char*, const char*, int>> cases = {
      {"2.10", "2.9", 1},
      {"2.1.0", "2.1", 0},
      {"2.1.0", "2.1.1", -1},
      {"10.0", "9.99.99", 1},
      {"2.01", "2.1", 0},
      {"123456789012345678901234567890.1", "123456789012345678901234567890.0", 1},
      {"2.1.0-beta", "2.1.0", -1},
      {"2.1.0-beta.2", "2.1.0-beta.10", -1},
      {"2.1.0-alpha", "2.1.0-beta", -1},
      {"2.1.0-1", "2.1.0-alpha", -1},
      {"2.1.0-beta", "2.1.0-beta.1", -1},
      {"2.1.0-demo", "1.9.0", 1},
      {"2.1.0+build.5", "2.1.0", 0},
      {"", "2.1.0", 2},
      {"v2.1", "2.1", 2},
      {"2..1", "2.1", 2},
      {"2.1-", "2.1", 2},
  };
  for (const auto& [a, b, expected] : cases) {
    const std::optional<int> order = compareVersions(a, b);
    // Reduces the order to its sign, since callers are promised no more than that; 2 lies outside
    // -1 to 1 and so cannot be mistaken for an order.
    const int got = order ? (*order > 0) - (*order < 0) : 2;
    EXPECT_EQ(got, expected) << a << " vs " << b;
    // The exact negation holds because compareVersions returns just -1, 0 or 1.
    if (order) {
      EXPECT_EQ(compareVersions(b, a), -*order) << b << " vs " << a;
    }
  }
}

TEST(VersionOrder, OnlyAKnownNewerVersionIsADowngrade) {
  EXPECT_TRUE(isDowngrade("2.1.0", "2.0.0"));
  EXPECT_TRUE(isDowngrade("2.1.0", "2.1.0-rc.1"));
  EXPECT_FALSE(isDowngrade("2.1.0", "2.1.0"));
  EXPECT_FALSE(isDowngrade("2.0.0", "2.1.0"));
  EXPECT_FALSE(isDowngrade(std::nullopt, "2.0.0"));
  // The installed version has no digits, so it fails to parse and nothing is known to be newer.
  EXPECT_FALSE(isDowngrade("开发版", "2.0.0"));
  EXPECT_EQ(downgradeQuestion("SketchUp 2024", "2.1.0", "2.0.0"),
            "将把 SketchUp 2024 中的 Vexto 从 2.1.0 降级到 2.0.0，确定吗？");
}

}  // namespace
}  // namespace vexto::session
