#pragma once
// The version texts inside the two files a Vexto installation leaves, parsed from their contents.

#include <optional>
#include <string>
#include <string_view>

namespace vexto::detect {

// The trimmed top-level "plugin_version" string of a release manifest; absent unless the text is one JSON
// object (no byte-order mark) whose member is a string that is not blank.
std::optional<std::string> manifestVersion(std::string_view text);
// The text between the first ":PLUGIN_VERSION, '" and the next single quote, untrimmed and possibly empty.
std::optional<std::string> entryFileVersion(std::string_view text);

}  // namespace vexto::detect
