/*
 * Finds a ZIP file's end record and decodes its central directory by hand, reading through
 * ZipFile::readAt. leadingBytes has to run first: ZipArchive::open stores its result in file.start
 * and takes it off file.size, so that readCentralDirectory can use the archive's offsets as they
 * stand. Entry names are views into the directory buffer, so both outputs must be kept together.
 * Unreadable or inconsistent data gives 0 or false, not an error.
 */
#include "install/zip_directory.h"

#include <zlib.h>

#include <optional>

#include "platform/text.h"

namespace vexto::install {

namespace {

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  // Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more would not
  // fit after << 24.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// A short read counts as failure, so callers never parse a partly filled buffer.
bool readExactly(ZipFile& file, std::uint64_t offset, void* buffer, std::size_t n) {
  std::error_code ignored;
  return file.readAt(offset, buffer, n, ignored) == static_cast<std::int64_t>(n);
}

// Whether libzip takes a UTF-8 flagged text as UTF-8: valid, and no control character but tab, CR and LF.
bool takenAsUtf8(std::string_view text) {
  return text::isValidUtf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
           // The cast keeps bytes from 0x80 up out of the control range where char is signed.
           return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
         });
}

// The name an Info-ZIP Unicode path field gives, as libzip takes it: version 1, the CRC-32 of the raw name,
// then a name that is valid UTF-8 and not empty. Anything else leaves the raw name.
std::optional<std::string_view> unicodePathName(std::string_view rawName, const unsigned char* field,
                                                std::size_t length) {
  // Version and CRC take five bytes, so a length of 5 would leave an empty name.
  if (length <= 5 || field[0] != 1) return std::nullopt;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size())));
  if (le32(field + 1) != crc) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(field + 5), length - 5);
  if (!text::isValidUtf8(name)) return std::nullopt;
  // The view points into the field, not at the raw name; zip_reader.cpp compares the two data
  // pointers to tell which name is in use.
  return name;
}

}  // namespace

std::uint64_t leadingBytes(ZipFile& file) {
  constexpr std::size_t EOCD_LEN = 22;
  constexpr std::size_t LOCATOR_LEN = 20;
  constexpr std::size_t ZIP64_RECORD_LEN = 56;
  // The comment length is a 16-bit field, so the end record starts at most 65535 + 22 bytes before
  // the end.
  const std::size_t tailLen = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, 65535 + EOCD_LEN));
  if (tailLen < EOCD_LEN) return 0;
  const std::uint64_t tailStart = file.size - tailLen;
  std::vector<unsigned char> tail(tailLen);
  if (!readExactly(file, tailStart, tail.data(), tailLen)) return 0;
  // The end record whose comment reaches the end of the file.
  std::size_t pos = tailLen - EOCD_LEN + 1;
  // When no record matches, the last decrement wraps pos to the largest size_t, which the test
  // after the loop looks for.
  while (pos-- > 0)
    if (std::memcmp(tail.data() + pos, "PK\5\6", 4) == 0 &&
        pos + EOCD_LEN + le16(tail.data() + pos + 20) == tailLen)
      break;
  if (pos == static_cast<std::size_t>(-1)) return 0;
  const unsigned char* e = tail.data() + pos;
  const std::uint64_t eocdOffset = tailStart + pos;
  // Where the central directory ends as the record counts, and where it really ends: just before the end
  // record, or before the Zip64 end record that the locator names.
  std::uint64_t cdOffset = le32(e + 16);
  std::uint64_t statedEnd = cdOffset + le32(e + 12);
  std::uint64_t end = eocdOffset;
  if (pos >= LOCATOR_LEN && std::memcmp(e - LOCATOR_LEN, "PK\6\7", 4) == 0 &&
      eocdOffset >= LOCATOR_LEN + ZIP64_RECORD_LEN) {
    unsigned char z[ZIP64_RECORD_LEN];
    // Assumes a Zip64 record of its fixed 56 bytes directly before the locator; with another
    // layout the signature test fails and the result is 0.
    end = eocdOffset - LOCATOR_LEN - ZIP64_RECORD_LEN;
    if (!readExactly(file, end, z, sizeof z) || std::memcmp(z, "PK\6\6", 4) != 0) return 0;
    statedEnd = le64(e - LOCATOR_LEN + 8);
    cdOffset = le64(z + 48);
  }
  if (statedEnd >= end) return 0;
  // A 300-byte directory stated at 5000 ends at 5300; if the end record lies at 6300, the shift is
  // 1000 and the first header should be at 6000.
  const std::uint64_t shift = end - statedEnd;
  unsigned char signature[4];
  const auto centralAt = [&](std::uint64_t offset) {
    return readExactly(file, offset, signature, 4) && std::memcmp(signature, "PK\1\2", 4) == 0;
  };
  // The shift counts only if a header is missing at the stated place and present at the shifted
  // one.
  return !centralAt(cdOffset) && centralAt(cdOffset + shift) ? shift : 0;
}

bool readCentralDirectory(ZipFile& file, std::vector<unsigned char>& directory,
                          std::vector<CentralEntry>& entries) {
  constexpr std::size_t EOCD_LEN = 22;
  // The extra 20 bytes leave room for the Zip64 locator in front of an end record with the longest
  // comment.
  constexpr std::size_t TAIL_MAX = 65535 + EOCD_LEN + 20;
  if (file.size < EOCD_LEN) return false;
  const std::size_t tailLen = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, TAIL_MAX));
  const std::uint64_t tailStart = file.size - tailLen;
  std::vector<unsigned char> tail(tailLen);
  if (!readExactly(file, tailStart, tail.data(), tailLen)) return false;

  // A candidate that fails a check below is dropped and the search goes on towards the front, so
  // stray signature bytes in a comment do not end it.
  for (std::size_t pos = tailLen - EOCD_LEN + 1; pos-- > 0;) {
    const unsigned char* e = tail.data() + pos;
    if (std::memcmp(e, "PK\5\6", 4) != 0) continue;
    std::uint64_t count = le16(e + 10);
    std::uint64_t cdSize = le32(e + 12);
    std::uint64_t cdOffset = le32(e + 16);
    const std::uint64_t eocdOffset = tailStart + pos;
    if ((count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) && pos >= 20 &&
        std::memcmp(e - 20, "PK\6\7", 4) == 0) {
      unsigned char z[56];
      if (!readExactly(file, le64(e - 20 + 8), z, sizeof z) || std::memcmp(z, "PK\6\6", 4) != 0) continue;
      count = le64(z + 32);
      cdSize = le64(z + 40);
      cdOffset = le64(z + 48);
    }
    // The first test keeps the subtraction from wrapping. The directory must fit before the end
    // record, which bounds the allocation below, and each entry needs at least 46 bytes.
    if (cdOffset > eocdOffset || cdSize > eocdOffset - cdOffset || count > cdSize / 46 + 1) continue;
    std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
    if (!readExactly(file, cdOffset, cd.data(), cd.size())) continue;

    std::vector<CentralEntry> found;
    std::size_t at = 0;
    bool good = true;
    for (std::uint64_t i = 0; i < count && good; ++i) {
      if (at + 46 > cd.size() || std::memcmp(cd.data() + at, "PK\1\2", 4) != 0) {
        good = false;
        break;
      }
      const unsigned char* h = cd.data() + at;
      const std::size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
      if (at + 46 + nameLen + extraLen + commentLen > cd.size()) {
        good = false;
        break;
      }
      CentralEntry entry;
      entry.flags = le16(h + 8);
      // Counted in the archive, not in cd, because ZipFile's patches are applied by archive
      // offset.
      entry.flagsOffset = cdOffset + at + 8;
      entry.crc = le32(h + 16);
      entry.compressedSize = le32(h + 20);
      std::uint64_t uncompressed = le32(h + 24);
      entry.localHeaderOffset = le32(h + 42);
      entry.rawName = std::string_view(reinterpret_cast<const char*>(h + 46), nameLen);
      entry.name = entry.rawName;
      // Zip64 extra field: the values whose 32-bit fields are all ones, in this order. libzip honours the
      // first Unicode path field only.
      const unsigned char* extra = h + 46 + nameLen;
      bool unicodePathSeen = false;
      for (std::size_t x = 0; x + 4 <= extraLen;) {
        const std::uint16_t id = le16(extra + x), len = le16(extra + x + 2);
        if (x + 4 + len > extraLen) break;
        if (id == 0x7075 && !unicodePathSeen) {
          // Set before the field is validated, so an invalid first field also rules out later
          // ones.
          unicodePathSeen = true;
          if (const auto name = unicodePathName(entry.rawName, extra + x + 4, len)) entry.name = *name;
        }
        if (id == 0x0001) {
          const unsigned char* v = extra + x + 4;
          std::size_t left = len;
          // Consumes eight bytes only for a saturated field. With sizes 0xFFFFFFFF and 500 and
          // offset 0xFFFFFFFF, the first value goes to the uncompressed size and the second to the
          // offset.
          auto take = [&](std::uint64_t& field) {
            if (field != 0xFFFFFFFF || left < 8) return;
            field = le64(v);
            v += 8;
            left -= 8;
          };
          // The result is not stored, but the call must come first to move v past this value.
          take(uncompressed);
          take(entry.compressedSize);
          take(entry.localHeaderOffset);
        }
        x += 4 + static_cast<std::size_t>(len);
      }
      const std::string_view comment(reinterpret_cast<const char*>(h + 46 + nameLen + extraLen), commentLen);
      entry.flaggedNotUtf8 =
          (entry.flags & 0x0800) != 0 && (!takenAsUtf8(entry.rawName) || !takenAsUtf8(comment));
      found.push_back(std::move(entry));
      at += 46 + nameLen + extraLen + commentLen;
    }
    if (!good) continue;
    // Outputs change only on success. Moving the vector keeps its heap buffer, so the names in
    // found stay valid; a copy would leave them dangling.
    directory = std::move(cd);
    entries = std::move(found);
    return true;
  }
  return false;
}

}  // namespace vexto::install
