#pragma once
// Our own reading of a ZIP file's central directory, beside libzip's: what libzip 1.7.3 does not tell or
// check (local header offsets, names flagged UTF-8 that are not), and the archive file as libzip's source.
// Internal to the zip reader.

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vexto::install {

// What our own reading of the central directory knows about one entry. libzip 1.7.3 offers no local header
// offset, and it neither checks a local header's signature nor accepts a UTF-8 flagged name that is not
// UTF-8.
struct CentralEntry {
  std::uint64_t localHeaderOffset = 0;
  std::uint64_t compressedSize = 0;
  std::uint32_t crc = 0;
  std::uint16_t flags = 0;
  std::uint64_t flagsOffset = 0;  // file offset of the general-purpose flags in the central directory
  // Both point into the central directory that ZipFile keeps: one copy of the names, however many there are.
  std::string_view rawName;
  // The name libzip reads: the Info-ZIP Unicode path field's (0x7075) where that field is valid and made for
  // this raw name (its CRC-32 matches), else the raw name.
  std::string_view name;
  bool flaggedNotUtf8 = false;  // UTF-8 flag set, but name or comment is not UTF-8
};

// The archive file as libzip's data source. Small reads (headers, names, small entries) are served from a
// window of the file, so that they cost no system call each.
struct ZipFile {
  std::unique_ptr<platform::ReadableFile> file;
  // Where the archive starts in the file: bytes in front of it (a self-extractor's program) are not shown to
  // libzip, whose offsets count from the archive's first byte.
  std::uint64_t start = 0;
  std::uint64_t size = 0;  // of the archive, from start
  std::uint64_t sourcePosition = 0;
  zip_error_t error{};
  // Bytes that libzip is shown changed: the UTF-8 flag cleared on entries whose names are not UTF-8.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> patches;
  std::vector<unsigned char> centralDirectory;  // what entries[i] point into
  std::vector<CentralEntry> entries;            // empty when our reading disagrees with libzip's
  // Names that had to be made valid UTF-8, kept so that a name handed out stays valid with the archive.
  std::unordered_map<std::uint64_t, std::string> decodedNames;
  bool patched = false;  // names of flagged entries come from entries[i].rawName

  static constexpr std::size_t WINDOW_SIZE = 65536;
  static constexpr std::size_t SMALL_READ = 4096;
  std::vector<unsigned char> window;
  std::uint64_t windowStart = 0;
  std::size_t windowLength = 0;

  ZipFile() { zip_error_init(&error); }
  ~ZipFile() { zip_error_fini(&error); }

  // Reads up to n bytes at offset; returns the count read (short at the end of the file) or -1 with the OS
  // error.
  std::int64_t readAt(std::uint64_t offset, void* buffer, std::size_t n, std::error_code& osError) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // Offsets come from the archive and may be anything: nothing lies past the end, and no sum may wrap.
    if (offset >= size) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
    if (n <= SMALL_READ) {
      if (offset < windowStart || offset - windowStart + n > windowLength) {
        window.resize(WINDOW_SIZE);
        windowLength = 0;
        if ((osError = file->readAt(start + offset, window.data(), window.size(), windowLength))) return -1;
        windowStart = offset;
      }
      done = std::min(n, windowLength - static_cast<std::size_t>(offset - windowStart));
      if (done > 0) std::memcpy(bytes, window.data() + (offset - windowStart), done);
    } else if ((osError = file->readAt(start + offset, bytes, n, done))) {
      return -1;
    }
    for (const auto& [at, value] : patches)
      if (at >= offset && at < offset + done) bytes[at - offset] = value;
    return static_cast<std::int64_t>(done);
  }
};

// How many bytes stand in front of the archive, as a self-extractor's program does: the end record counts
// offsets from the archive's first byte, so its central directory is found that many bytes further on. 0
// when the archive starts the file, or when its offsets were moved to count from the file's start (zip -A).
std::uint64_t leadingBytes(ZipFile& file);

// Reads the central directory named by the last end-of-central-directory record into directory, described by
// entries. Returns false when it cannot be read consistently; libzip then decides on its own what the file
// is.
bool readCentralDirectory(ZipFile& file, std::vector<unsigned char>& directory,
                          std::vector<CentralEntry>& entries);

}  // namespace vexto::install
