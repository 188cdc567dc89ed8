#include "install/zip_reader.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/names.h"
#include "platform/text.h"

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

namespace {

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

bool readExactly(ZipFile& file, std::uint64_t offset, void* buffer, std::size_t n) {
  std::error_code ignored;
  return file.readAt(offset, buffer, n, ignored) == static_cast<std::int64_t>(n);
}

// Whether libzip takes a UTF-8 flagged text as UTF-8: valid, and no control character but tab, CR and LF.
bool takenAsUtf8(std::string_view text) {
  return text::isValidUtf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
         });
}

// The name an Info-ZIP Unicode path field gives, as libzip takes it: version 1, the CRC-32 of the raw name,
// then a name that is valid UTF-8 and not empty. Anything else leaves the raw name.
std::optional<std::string_view> unicodePathName(std::string_view rawName, const unsigned char* field,
                                                std::size_t length) {
  if (length <= 5 || field[0] != 1) return std::nullopt;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size())));
  if (le32(field + 1) != crc) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(field + 5), length - 5);
  if (!text::isValidUtf8(name)) return std::nullopt;
  return name;
}

// How many bytes stand in front of the archive, as a self-extractor's program does: the end record counts
// offsets from the archive's first byte, so its central directory is found that many bytes further on. 0
// when the archive starts the file, or when its offsets were moved to count from the file's start (zip -A).
std::uint64_t leadingBytes(ZipFile& file) {
  constexpr std::size_t EOCD_LEN = 22;
  constexpr std::size_t LOCATOR_LEN = 20;
  constexpr std::size_t ZIP64_RECORD_LEN = 56;
  const std::size_t tailLen = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, 65535 + EOCD_LEN));
  if (tailLen < EOCD_LEN) return 0;
  const std::uint64_t tailStart = file.size - tailLen;
  std::vector<unsigned char> tail(tailLen);
  if (!readExactly(file, tailStart, tail.data(), tailLen)) return 0;
  // The end record whose comment reaches the end of the file.
  std::size_t pos = tailLen - EOCD_LEN + 1;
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
    end = eocdOffset - LOCATOR_LEN - ZIP64_RECORD_LEN;
    if (!readExactly(file, end, z, sizeof z) || std::memcmp(z, "PK\6\6", 4) != 0) return 0;
    statedEnd = le64(e - LOCATOR_LEN + 8);
    cdOffset = le64(z + 48);
  }
  if (statedEnd >= end) return 0;
  const std::uint64_t shift = end - statedEnd;
  unsigned char signature[4];
  const auto centralAt = [&](std::uint64_t offset) {
    return readExactly(file, offset, signature, 4) && std::memcmp(signature, "PK\1\2", 4) == 0;
  };
  return !centralAt(cdOffset) && centralAt(cdOffset + shift) ? shift : 0;
}

// Reads the central directory named by the last end-of-central-directory record into directory, described by
// entries. Returns false when it cannot be read consistently; libzip then decides on its own what the file
// is.
bool readCentralDirectory(ZipFile& file, std::vector<unsigned char>& directory,
                          std::vector<CentralEntry>& entries) {
  constexpr std::size_t EOCD_LEN = 22;
  constexpr std::size_t TAIL_MAX = 65535 + EOCD_LEN + 20;
  if (file.size < EOCD_LEN) return false;
  const std::size_t tailLen = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, TAIL_MAX));
  const std::uint64_t tailStart = file.size - tailLen;
  std::vector<unsigned char> tail(tailLen);
  if (!readExactly(file, tailStart, tail.data(), tailLen)) return false;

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
          unicodePathSeen = true;
          if (const auto name = unicodePathName(entry.rawName, extra + x + 4, len)) entry.name = *name;
        }
        if (id == 0x0001) {
          const unsigned char* v = extra + x + 4;
          std::size_t left = len;
          auto take = [&](std::uint64_t& field) {
            if (field != 0xFFFFFFFF || left < 8) return;
            field = le64(v);
            v += 8;
            left -= 8;
          };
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
    directory = std::move(cd);
    entries = std::move(found);
    return true;
  }
  return false;
}

zip_int64_t sourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* file = static_cast<ZipFile*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      file->sourcePosition = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (file->sourcePosition >= file->size) return 0;
      const std::size_t n =
          static_cast<std::size_t>(std::min<zip_uint64_t>(len, file->size - file->sourcePosition));
      std::error_code error;
      const std::int64_t got = file->readAt(file->sourcePosition, data, n, error);
      if (got < 0) {
        zip_error_set(&file->error, ZIP_ER_READ, error.value());
        return -1;
      }
      file->sourcePosition += static_cast<std::uint64_t>(got);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &file->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = file->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file->error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;  // ZipArchive owns the file
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t target =
          zip_source_seek_compute_offset(file->sourcePosition, file->size, data, len, &file->error);
      if (target < 0) return -1;
      file->sourcePosition = static_cast<std::uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(file->sourcePosition);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file has no end-of-central-directory record: it is not a ZIP archive
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                            ZIP_SOURCE_ACCEPT_EMPTY, -1);
    default:
      zip_error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Opens the archive through our source; the error code is libzip's.
zip_t* openZip(ZipFile& file, int& zipError) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(sourceCallback, &file, &error);
  zip_t* zip = nullptr;
  if (source != nullptr) {
    zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip == nullptr) zip_source_free(source);
  }
  zipError = zip_error_code_zip(&error);
  zip_error_fini(&error);
  return zip;
}

// Our reading is used only where it describes the same entries as libzip's.
bool agreesWithLibzip(zip_t* zip, const std::vector<CentralEntry>& entries) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) != entries.size()) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &st) != 0) return false;
    if ((st.valid & ZIP_STAT_CRC) && st.crc != entries[i].crc) return false;
    if ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size != entries[i].compressedSize) return false;
    // The same name (libzip shows a NUL in it as a space): the names checked must be the names written.
    // libzip's name is the Unicode path field's where that is valid, as is ours: like is compared with like.
    const char* name = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
    std::string expected(entries[i].name);
    if (entries[i].name.data() == entries[i].rawName.data())
      std::replace(expected.begin(), expected.end(), '\0', ' ');
    if (name == nullptr || name != expected) return false;
  }
  return true;
}

const std::string DAMAGED = "安装包损坏：";

// A compression method as zip tools name it.
std::string methodName(std::uint16_t method) {
  switch (method) {
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return std::to_string(method);
  }
}

std::string zipErrorText(int code) {
  switch (code) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
      return "i/o error";
    case ZIP_ER_NOZIP:
      return "invalid Zip archive: Could not find EOCD";
    case ZIP_ER_CRC:
      return std::string(CHECKSUM_MISMATCH);
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
      return "unsupported Zip archive: Compression method not supported";
    case ZIP_ER_MULTIDISK:
      return "unsupported Zip archive: Support for multi-disk files is not implemented";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return "invalid Zip archive: Corrupt compressed data";
    case ZIP_ER_EOF:
      return "invalid Zip archive: Unexpected end of file";
    case ZIP_ER_INCONS:
    // The reader never looks an entry up by name: libzip's "No such file" means an extra field it needs is
    // missing (a size of 0xFFFFFFFF without its Zip64 field), which is damage, not a missing file.
    case ZIP_ER_NOENT:
      return "invalid Zip archive: Inconsistent archive";
    case ZIP_ER_MEMORY:
      return "out of memory";
    default: {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string text = std::string("invalid Zip archive: ") + zip_error_strerror(&error);
      zip_error_fini(&error);
      return text;
    }
  }
}

}  // namespace

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept
    : entry_(std::exchange(other.entry_, nullptr)), remaining_(other.remaining_) {}

ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&& other) noexcept {
  if (this != &other) {
    if (entry_ != nullptr) zip_fclose(entry_);
    entry_ = std::exchange(other.entry_, nullptr);
    remaining_ = other.remaining_;
  }
  return *this;
}

ZipEntryReader::~ZipEntryReader() {
  if (entry_ != nullptr) zip_fclose(entry_);
}

Result<std::size_t> ZipEntryReader::read(void* buffer, std::size_t n) {
  const zip_int64_t got = zip_fread(entry_, buffer, n);
  if (got < 0) return Error{zipErrorText(zip_error_code_zip(zip_file_get_error(entry_)))};
  // libzip inflates past the declared size as long as the data goes on: a small entry must not fill the disk.
  if (static_cast<std::uint64_t>(got) > remaining_) return Error{zipErrorText(ZIP_ER_INCONS)};
  remaining_ -= static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

ZipArchive::ZipArchive(zip_t* archive, std::unique_ptr<ZipFile> file)
    : zip_(archive), file_(std::move(file)) {}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : zip_(std::exchange(other.zip_, nullptr)), file_(std::move(other.file_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (zip_ != nullptr) zip_discard(zip_);
    zip_ = std::exchange(other.zip_, nullptr);
    file_ = std::move(other.file_);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  // libzip lets go of its source first; the file itself is closed by file_ afterwards.
  if (zip_ != nullptr) zip_discard(zip_);
}

Result<ZipArchive> ZipArchive::open(std::unique_ptr<platform::ReadableFile> readable) {
  auto file = std::make_unique<ZipFile>();
  file->file = std::move(readable);
  if (file->file->size(file->size)) return Error{zipErrorText(ZIP_ER_READ)};
  file->start = leadingBytes(*file);
  file->size -= file->start;
  file->windowLength = 0;

  // libzip first, our own reading after it: libzip's copy of the central directory is gone by then, so the
  // names are held twice at most, not three times.
  int zipError = 0;
  zip_t* zip = openZip(*file, zipError);
  std::vector<unsigned char> directory;
  std::vector<CentralEntry> entries;
  const bool haveEntries = readCentralDirectory(*file, directory, entries);
  if (zip == nullptr && zipError == ZIP_ER_INCONS && haveEntries) {
    // libzip refuses a UTF-8 flagged name that is not UTF-8; show it the flag cleared and decode the name
    // ourselves, with U+FFFD for what is ill-formed.
    for (const auto& entry : entries) {
      if (!entry.flaggedNotUtf8) continue;
      file->patches.emplace_back(entry.flagsOffset + 1,
                                 static_cast<std::uint8_t>((entry.flags >> 8) & ~0x08));
    }
    if (!file->patches.empty()) {
      int retryError = 0;
      zip = openZip(*file, retryError);
      if (zip != nullptr) {
        file->patched = true;
      } else {
        file->patches.clear();
      }
    }
  }
  if (zip != nullptr && file->patched && !agreesWithLibzip(zip, entries)) {
    // The changed bytes were not where libzip reads its directory: keep its own verdict.
    zip_discard(zip);
    zip = nullptr;
  }
  if (zip == nullptr) return Error{zipErrorText(zipError)};
  if (haveEntries && agreesWithLibzip(zip, entries)) {
    file->centralDirectory = std::move(directory);
    file->entries = std::move(entries);
  }
  return ZipArchive(zip, std::move(file));
}

std::uint64_t ZipArchive::entryCount() const {
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::string_view> ZipArchive::rawEntryName(std::uint64_t index) const {
  if (index >= file_->entries.size()) return std::nullopt;
  return file_->entries[index].name;
}

std::uint64_t ZipArchive::entrySize(std::uint64_t index) const {
  zip_stat_t st;
  if (zip_stat_index(zip_, index, ZIP_FL_ENC_RAW, &st) != 0) {
    zip_error_clear(zip_);
    return 0;
  }
  return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
}

bool ZipArchive::nameMisdeclared(std::uint64_t index) const {
  if (index >= file_->entries.size()) return false;
  const CentralEntry& entry = file_->entries[index];
  return entry.name.data() == entry.rawName.data() && (entry.flags & 0x0800) != 0 &&
         !text::isValidUtf8(entry.rawName);
}

std::string_view ZipArchive::entryNameView(std::uint64_t index) const {
  if (index < file_->entries.size()) {
    const CentralEntry& entry = file_->entries[index];
    // (Control bytes, NUL among them, are left to code page 437, which shows them as symbols: such a name is
    // refused all the same, and the message can show it.)
    if (entry.name.data() == entry.rawName.data() && (entry.flags & 0x0800) == 0 &&
        !names::hasControlCharacter(entry.rawName) && entry.rawName.find('\0') == std::string_view::npos) {
      if (text::isValidUtf8(entry.rawName)) return entry.rawName;
      if (auto gbk = platform::decodeCodePage936(entry.rawName))
        return file_->decodedNames.try_emplace(index, std::move(*gbk)).first->second;
    }
  }
  if (file_->patched && index < file_->entries.size() && file_->entries[index].flaggedNotUtf8 &&
      file_->entries[index].name.data() == file_->entries[index].rawName.data())
    return file_->decodedNames.try_emplace(index, text::toValidUtf8(file_->entries[index].rawName))
        .first->second;
  // libzip keeps the names it hands out, decoded, for as long as the archive is open.
  const char* name = zip_get_name(zip_, index, ZIP_FL_ENC_STRICT);
  if (name == nullptr) {
    zip_error_clear(zip_);
    return {};
  }
  if (text::isValidUtf8(name)) return name;
  return file_->decodedNames.try_emplace(index, text::toValidUtf8(name)).first->second;
}

std::string ZipArchive::entryName(std::uint64_t index) const {
  return std::string(entryNameView(index));
}

Result<bool> ZipArchive::examine(std::uint64_t index) {
  zip_stat_t st;
  if (zip_stat_index(zip_, index, ZIP_FL_ENC_RAW, &st) != 0) {
    std::string text = zipErrorText(zip_error_code_zip(zip_get_error(zip_)));
    zip_error_clear(zip_);
    return Error{DAMAGED + text};
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return Error{std::string(ENCRYPTED_PACKAGE)};
  bool headerChecked = false;
  if (index < file_->entries.size()) {
    constexpr std::size_t LOCAL_HEADER_LEN = 30;
    unsigned char header[LOCAL_HEADER_LEN];
    std::error_code ignored;
    const std::int64_t got =
        file_->readAt(file_->entries[index].localHeaderOffset, header, sizeof header, ignored);
    if (got < 0) return Error{DAMAGED + zipErrorText(ZIP_ER_READ)};
    if (got < static_cast<std::int64_t>(sizeof header) || std::memcmp(header, "PK\3\4", 4) != 0)
      return Error{DAMAGED + "invalid Zip archive: Invalid local file header"};
    headerChecked = true;
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    return Error{"安装包使用了不支持的压缩方式：" + methodName(st.comp_method) + "（" + entryName(index) +
                 "）"};
  return headerChecked;
}

Status ZipArchive::checkEntry(std::uint64_t index) {
  auto checked = examine(index);
  if (!checked) return std::move(checked).takeError();
  if (*checked) return {};
  // Without our own look at the local header, opening the entry is the check.
  auto entry = openEntry(index);
  if (!entry) return std::move(entry).takeError();
  return {};
}

Result<ZipEntryReader> ZipArchive::openEntry(std::uint64_t index) {
  if (auto checked = examine(index); !checked) return std::move(checked).takeError();
  zip_file_t* entry = zip_fopen_index(zip_, index, 0);
  if (entry == nullptr) {
    const int code = zip_error_code_zip(zip_get_error(zip_));
    zip_error_clear(zip_);
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
      return Error{std::string(ENCRYPTED_PACKAGE)};
    return Error{DAMAGED + zipErrorText(code)};
  }
  return ZipEntryReader(entry, entrySize(index));
}

}  // namespace vexto::install
