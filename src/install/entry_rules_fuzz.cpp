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
#include <string>
#include <string_view>
#include <vector>

#include "install/entry_rules.h"
#include "install/package.h"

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

// The entry's resolved path, ASCII letters folded, as Windows compares names.
std::vector<std::string> foldedComponents(std::string_view enclosed) {
  std::vector<std::string> folded;
  for (const std::string_view component : install::resolvedComponents(enclosed)) {
    std::string name(component);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    folded.push_back(std::move(name));
  }
  return folded;
}

bool isProperPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  return prefix.size() < path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

struct Entry {
  std::vector<std::string> path;
  bool isDirectory;
};

// Two entries clash when one would need a folder where the other is a file.
bool clashes(const Entry& earlier, const Entry& entry) {
  if (!earlier.isDirectory && isProperPrefix(earlier.path, entry.path)) return true;
  if (!entry.isDirectory && isProperPrefix(entry.path, earlier.path)) return true;
  return earlier.path == entry.path && earlier.isDirectory != entry.isDirectory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto unit = (data[0] & 1) != 0 ? install::NameUnit::Utf16 : install::NameUnit::Bytes;
  const std::string_view names(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path folder = "/plugins";

  install::EntryTree tree;
  std::vector<Entry> accepted;
  // The clash rule is pairwise: a few dozen names show what hundreds would, at a fraction of the cost.
  constexpr std::size_t MAX_NAMES = 64;
  std::size_t count = 0;
  for (std::size_t start = 0; start <= names.size() && count++ < MAX_NAMES;) {
    const std::size_t end = std::min(names.find('\n', start), names.size());
    const std::string_view name = names.substr(start, end - start);
    start = end + 1;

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
    for (const std::string_view component : install::resolvedComponents(*enclosed))
      require(install::isStorableOnWindows(component), "component Windows cannot store", name);

    // The validation pass stops at the first clash, so the tree is only asked until then.
    const Entry entry{foldedComponents(*enclosed), !name.empty() && isSeparator(name.back())};
    bool expected = entry.isDirectory || !entry.path.empty();
    for (const Entry& earlier : accepted) expected = expected && !clashes(earlier, entry);
    require(tree.add(*enclosed, entry.isDirectory) == expected, "clash rule disagrees", name);
    if (!expected) break;
    accepted.push_back(entry);
  }
  return 0;
}
