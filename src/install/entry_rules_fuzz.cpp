// libFuzzer target: any bytes as a package's entry names, one a line, checked as the validation pass checks
// them. A name read as enclosed must stay inside the folder it is written to (std::filesystem's own lexical
// resolution is the judge), and the clash rule must agree with a plain pairwise reading of it.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/entry_rules.h"
#include "install/package.h"
#include "platform/names.h"

namespace {

namespace fs = std::filesystem;
namespace install = vexto::install;

void require(bool holds, const char* what, std::string_view name) {
  if (holds) return;
  std::fprintf(stderr, "broken rule: %s: %.*s\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The entry's resolved path, folded as Windows and Wine compare names.
std::vector<std::string> foldedComponents(std::string_view enclosed) {
  std::vector<std::string> folded;
  for (const std::string_view component : install::resolvedComponents(enclosed))
    folded.push_back(vexto::names::foldedName(component));
  return folded;
}

bool isProperPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  return prefix.size() < path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

struct Entry {
  std::vector<std::string> path;      // folded
  std::vector<std::string_view> raw;  // as written
  bool isDirectory;
};

// Two entries clash when one would need a folder where the other is a file, or when they spell one name
// two ways on the way.
bool clashes(const Entry& earlier, const Entry& entry) {
  if (!earlier.isDirectory && isProperPrefix(earlier.path, entry.path)) return true;
  if (!entry.isDirectory && isProperPrefix(entry.path, earlier.path)) return true;
  for (std::size_t i = 0; i < std::min(earlier.path.size(), entry.path.size()); ++i) {
    if (earlier.path[i] != entry.path[i]) break;
    if (earlier.raw[i] != entry.raw[i]) return true;
  }
  return earlier.path == entry.path && earlier.isDirectory != entry.isDirectory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto unit = (data[0] & 1) != 0 ? install::NameUnit::Utf16 : install::NameUnit::Bytes;
  const std::string_view names(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path folder = "/plugins";

  std::vector<std::string> lines;
  std::vector<Entry> accepted;  // the entries with a storable enclosed path, in order
  std::vector<std::size_t> lineOf;
  // The clash rule is pairwise: a few dozen names show what hundreds would, at a fraction of the cost.
  constexpr std::size_t MAX_NAMES = 64;
  for (std::size_t start = 0; start <= names.size() && lines.size() < MAX_NAMES;) {
    const std::size_t end = std::min(names.find('\n', start), names.size());
    lines.emplace_back(names.substr(start, end - start));
    start = end + 1;
  }
  std::optional<std::size_t> expected;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    const std::string_view name = lines[line];
    const auto enclosed = install::enclosedEntryPath(name);
    // Where the name leads, read as Windows reads it: "\\" separates, a drive or a leading separator is
    // absolute.
    const bool drive =
        name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    const bool absolute = drive || (!name.empty() && isSeparator(name[0]));
    // Inside all the way: no step of the path may leave the folder, even to come back ("../plugins").
    bool staysInside = true;
    fs::path walked = folder;
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    for (const fs::path& step : fs::path(slashed)) {
      walked /= step;
      if (step != ".." && !step.has_root_directory()) continue;  // only these can lead out
      walked = walked.lexically_normal();
      const fs::path relative = walked.lexically_relative(folder);
      staysInside = !relative.empty() && *relative.begin() != "..";
      if (!staysInside) break;
    }
    require(enclosed.has_value() == (name.find('\0') == std::string_view::npos && !absolute && staysInside),
            "enclosed path and lexical resolution disagree", name);
    if (!enclosed) continue;

    for (const std::string_view component : install::resolvedComponents(*enclosed)) {
      require(!component.empty() && component != "." && component != "..", "unresolved component", name);
      require(component.find_first_of("/\\") == std::string_view::npos, "separator in a component", name);
    }
    if (!install::hasStorableComponents(*enclosed, unit)) continue;
    for (const std::string_view component : install::resolvedComponents(*enclosed)) {
      require(install::isStorableOnWindows(component), "component Windows cannot store", name);
      require(!vexto::names::isShortNameAlias(component), "short-name alias accepted", name);
      require(!vexto::names::hasControlCharacter(component), "control character accepted", name);
    }

    const Entry entry{foldedComponents(*enclosed), install::resolvedComponents(*enclosed),
                      !name.empty() && isSeparator(name.back())};
    bool clash = !entry.isDirectory && entry.path.empty();
    for (const Entry& earlier : accepted) clash = clash || clashes(earlier, entry);
    if (clash && !expected) expected = accepted.size();
    accepted.push_back(entry);
    lineOf.push_back(line);
  }
  // The rule over the accepted lines must name the first entry that clashes with an earlier one.
  const auto found =
      install::firstClash(lineOf.size(), [&](std::size_t i) -> std::optional<install::EntryPath> {
        const std::string_view name = lines[lineOf[i]];
        return install::EntryPath{name, !name.empty() && isSeparator(name.back())};
      });
  require(found == expected, "clash rule disagrees", expected ? lines[lineOf[*expected]] : "(none)");
  return 0;
}
