#pragma once
// ZIP files made byte by byte for tests, including the damage that real packages can carry: a wrong CRC, a
// broken local header, an encryption flag, an unknown compression method, names in any encoding.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::testing {

struct ZipEntrySpec {
  std::string name;  // stored bytes, as they are
  std::string data;
  std::uint16_t method = 0;  // 0 stored, 8 Deflate (compressed here); any other number stores data as given
  bool utf8Flag = false;     // general-purpose bit 11
  bool encrypted = false;    // general-purpose bit 0 (the data is not actually encrypted)
  bool badCrc = false;       // CRC-32 recorded off by one
  bool badLocalSignature = false;
  bool corruptData = false;                   // compressed bytes overwritten after compression
  bool symlink = false;                       // recorded as a Unix symbolic link whose target is data
  std::optional<std::uint32_t> declaredSize;  // the uncompressed size recorded, when not the data's own
  // The bytes stored for data, already compressed by the test with method (bzip2, say); CRC-32 and size
  // still describe data.
  std::optional<std::string> storedBytes;
  // An Info-ZIP Unicode path extra field (0x7075) in the local and central headers: version 1, the CRC-32 of
  // the stored name (off by one when unicodePathBadCrc), then this UTF-8 name.
  std::optional<std::string> unicodePath;
  bool unicodePathBadCrc = false;
};

ZipEntrySpec zipFile(std::string name, std::string data = "puts 'vexto'\n", std::uint16_t method = 0);
ZipEntrySpec zipDir(std::string name);
// A file entry flagged as encrypted (its data is not), and one whose local header signature is broken.
ZipEntrySpec zipEncryptedFile(std::string name);
ZipEntrySpec zipFileWithBrokenLocalHeader(std::string name);

// The archive's bytes: local headers and data in order, then the central directory in the same order.
std::string buildZip(const std::vector<ZipEntrySpec>& entries);
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);

std::uint32_t crc32Of(std::string_view data);

}  // namespace vexto::testing
