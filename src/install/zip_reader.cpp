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

#include "install/zip_directory.h"
#include "platform/names.h"
#include "platform/text.h"

namespace vexto::install {

namespace {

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
