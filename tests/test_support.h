#pragma once
// Helpers shared by the tests: throw-away directories and small file utilities.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vexto::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  // path() joined with a UTF-8 relative path.
  fs::path operator/(std::string_view relative) const;

 private:
  fs::path path_;
};

// Every file and directory below root, as relative paths with "/"; directories end in "/".
std::set<std::string> treeOf(const fs::path& root);
// Everything below root, byte for byte: relative path with "/" to "file:" and the content, "dir" or
// "link:" and the link's target; links are not followed.
std::map<std::string, std::string> snapshotOf(const fs::path& root);

// UTF-16 text as its little-endian bytes, as the registry stores strings.
std::string utf16le(std::u16string_view units);

void writeFile(const fs::path& path, std::string_view bytes);
std::string readFile(const fs::path& path);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vexto::testing
