/*
 * Gives tests directories, files and environment variables that are put back afterwards, and turns
 * a directory tree into values that can be compared. TempDir and ScopedEnv do their work in the
 * constructor and undo it in the destructor, so the cleanup also happens when a test leaves its
 * scope by an exception. File contents and environment values are read through the platform layer,
 * while writing uses the standard streams.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::testing {

TempDir::TempDir() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("vexto-test-" + std::to_string(random()));
    // create_directory returns false when the name already exists, so a directory is never shared
    // with another run; the next attempt draws a new number.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// Errors go into ignored because a destructor must not throw; what cannot be deleted stays behind.
TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files would stop remove_all on Windows.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); !ignored && it != fs::end(it);
       it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path TempDir::operator/(std::string_view relative) const {
  return platform::joinPath(path_, relative);
}

std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string relative = platform::pathToText(item.path().lexically_relative(root));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::error_code error;  // a link that leads nowhere (or round in a loop) is no folder
    if (item.is_directory(error)) relative += "/";
    found.insert(relative);
  }
  return found;
}

std::map<std::string, std::string> snapshotOf(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    std::string relative = platform::pathToText(it->path().lexically_relative(root));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // symlink_status looks at the link itself. A link to a folder would otherwise be recorded as
    // "dir" and its target lost.
    const fs::file_status own = it->symlink_status();
    if (fs::is_symlink(own)) {
      found[relative] = "link:" + platform::pathToText(fs::read_symlink(it->path()));
    } else if (fs::is_directory(own)) {
      found[relative] = "dir";
    } else {
      // A file held open without sharing (a lock on Windows) is there, but cannot be read.
      const std::optional<std::string> bytes = platform::readWholeFile(it->path(), std::size_t(1) << 40);
      // The prefix keeps kinds apart: a file containing "dir" becomes "file:dir", not "dir".
      found[relative] = bytes ? "file:" + *bytes : "file held open";
    }
  }
  return found;
}

// Each unit gives its low byte first: 0x4E2D becomes 2D 4E. No byte order mark or terminator is
// added.
std::string utf16le(std::u16string_view units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + platform::pathToText(path));
}

namespace {
std::optional<std::string> getEnv(const std::string& name) {
  return platform::systemPlatform().environmentVariable(name);
}
void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Windows removes a variable that is given an empty value, so no value and an empty one have the
  // same effect here.
  _wputenv_s(text::toWide(name).c_str(), value ? text::toWide(*value).c_str() : L"");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}
}  // namespace

// old_ must be read before setEnv replaces the value. It is looked up by name_, which is declared
// first and so already set, because name has been moved from.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(getEnv(name_)) {
  setEnv(name_, value);
}
ScopedEnv::~ScopedEnv() {
  setEnv(name_, old_);
}

std::string readFile(const fs::path& path) {
  std::optional<std::string> bytes = platform::readWholeFile(path, std::size_t(1) << 40);
  if (!bytes) throw std::runtime_error("cannot read " + platform::pathToText(path));
  return std::move(*bytes);
}

}  // namespace vexto::testing
