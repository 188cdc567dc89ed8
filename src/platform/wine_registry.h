#pragma once
// Registry values as data, and Wine's text registry files (system.reg, user.reg) read without Wine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::platform {

// Value types as Windows numbers them.
inline constexpr std::uint32_t REGISTRY_SZ = 1;
inline constexpr std::uint32_t REGISTRY_EXPAND_SZ = 2;
inline constexpr std::uint32_t REGISTRY_BINARY = 3;
inline constexpr std::uint32_t REGISTRY_DWORD = 4;
inline constexpr std::uint32_t REGISTRY_MULTI_SZ = 7;

struct RegistryValue {
  std::uint32_t type = 0;
  std::string data;  // the bytes as RegQueryValueExW returns them (UTF-16LE for strings)
};

// The text of a string value: REG_SZ, REG_EXPAND_SZ (unexpanded) and REG_MULTI_SZ (NULs between the strings
// as line feeds) decoded from UTF-16 with U+FFFD for unpaired surrogates, a trailing odd byte ignored and
// trailing NULs removed. Any other type has no text.
std::optional<std::string> registryValueText(std::uint32_t type, std::string_view data);

// One registry file in Wine's text format, indexed by key. Keys and value names compare case-insensitively
// (ASCII letters, as the names looked up here are ASCII). A file that is not a version 2 registry file
// holds no keys. Nothing in the text can make parsing fail, loop or recurse.
class WineRegistryFile {
 public:
  explicit WineRegistryFile(std::string text);

  // keyPath relative to the file's root, parts separated by "\"; an empty valueName is the default value.
  std::optional<RegistryValue> value(std::string_view keyPath, std::string_view valueName) const;
  // The "#arch=" line ("win32", "win64"), empty when absent.
  const std::string& arch() const { return arch_; }

 private:
  struct Section {
    std::uint64_t hash;  // of the lower-cased key path
    std::size_t header;  // where the "[key]" line starts
    std::size_t begin;   // the value lines: [begin, end)
    std::size_t end;
  };
  std::string text_;
  std::string arch_;
  std::vector<Section> sections_;  // sorted by hash, file order within one hash
};

}  // namespace vexto::platform
