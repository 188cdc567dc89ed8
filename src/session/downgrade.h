#pragma once
// No silent downgrade: which installations would put an older Vexto over a newer one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexto::session {

// Orders two versions by the numeric dotted rule: numbers compare as numbers (2.10 > 2.9), missing ones
// count as 0 (2.1 = 2.1.0), a pre-release ("2.1.0-beta.2") is lower than its release and pre-releases compare
// as semantic versions do; build metadata after "+" is ignored. Negative, 0 or positive as a is lower, equal
// or higher; nothing when either is not such a version, which nothing can be said about.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// Whether installing incoming over present goes back to an older version.
bool isDowngrade(const std::optional<std::string>& present, std::string_view incoming);

// "{dir}：已是更新的版本 {present}，未降级"
std::string notDowngradedLine(const std::filesystem::path& dir, std::string_view present);
// "将把 {where} 中的 Vexto 从 {present} 降级到 {incoming}，确定吗？"
std::string downgradeQuestion(std::string_view where, std::string_view present, std::string_view incoming);

}  // namespace vexto::session
