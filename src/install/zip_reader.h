#pragma once
// Reading a ZIP archive: libzip decodes, while our own reading of the central directory and of each local
// header covers what libzip 1.7.3 leaves out (local header signatures, UTF-8 flagged names that are not
// UTF-8). libzip stays behind this header; failures carry the reader's own texts ("Invalid checksum", …).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/result.h"

struct zip;
struct zip_file;

namespace vexto::install {

struct ZipFile;

// One entry open for reading its data.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&& other) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&& other) noexcept;
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;
  ~ZipEntryReader();

  // Reads up to n bytes of the entry's data, 0 at its end; a damaged entry fails at the latest with the read
  // that reaches its end, and data that goes on past the entry's declared size fails with the read that
  // passes it.
  Result<std::size_t> read(void* buffer, std::size_t n);

 private:
  friend class ZipArchive;
  ZipEntryReader(zip_file* entry, std::uint64_t size) : entry_(entry), remaining_(size) {}
  zip_file* entry_;
  std::uint64_t remaining_;  // of the declared size
};

// What reading an entry whose data does not match its CRC-32 fails with.
inline constexpr std::string_view CHECKSUM_MISMATCH = "Invalid checksum";
// What refusing an encrypted entry says, whichever way it is found.
inline constexpr std::string_view ENCRYPTED_PACKAGE = "安装包已加密，无法安装";

// An open archive; the file is closed when this goes away.
class ZipArchive {
 public:
  // Reads the archive from a file open for reading.
  static Result<ZipArchive> open(std::unique_ptr<platform::ReadableFile> file);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  std::uint64_t entryCount() const;
  // The entry's name as text: a valid Info-ZIP Unicode path field's name (0x7075, made for this raw name),
  // else UTF-8 when the entry says so (ill-formed parts as U+FFFD), else as zip tools write names without
  // saying: UTF-8 when the bytes are UTF-8 (Linux and macOS zip), else code page 936 when valid in it (GBK:
  // Chinese Windows), else code page 437.
  std::string entryName(std::uint64_t index) const;
  // Whether the entry says its name is UTF-8 while the bytes are not.
  bool nameMisdeclared(std::uint64_t index) const;
  // The same, valid for as long as the archive is open: a pass over many names holds no copies of them.
  std::string_view entryNameView(std::uint64_t index) const;
  // The bytes that name was decoded from (a NUL included): the Unicode path field's, else the central
  // directory's. Absent where our own reading of the central directory is not available.
  std::optional<std::string_view> rawEntryName(std::uint64_t index) const;
  // The entry's declared uncompressed size.
  std::uint64_t entrySize(std::uint64_t index) const;
  // Whether the entry can be read: refuses an encrypted entry (ENCRYPTED_PACKAGE), a compression method this
  // build cannot decode ("安装包使用了不支持的压缩方式：{method}（{name}）") and a damaged local header (the
  // reader's own words after "安装包损坏："). Cheap: no decoder is set up where our own reading checked the
  // local header.
  Status checkEntry(std::uint64_t index);
  // The same checks, then the entry open for reading.
  Result<ZipEntryReader> openEntry(std::uint64_t index);

 private:
  ZipArchive(zip* archive, std::unique_ptr<ZipFile> file);
  // The checks of checkEntry; true when the local header was checked by our own reading.
  Result<bool> examine(std::uint64_t index);

  zip* zip_ = nullptr;
  std::unique_ptr<ZipFile> file_;
};

}  // namespace vexto::install
