#include "install/package.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "install/file_io.h"
#include "install/package_entry.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::install {

namespace fs = std::filesystem;

namespace detail {

// What our own reading of the central directory knows about one entry. libzip 1.7.3 offers no local header
// offset, and it neither checks a local header's signature nor accepts a UTF-8 flagged name that is not
// UTF-8.
struct CentralEntry {
  std::uint64_t localHeaderOffset = 0;
  std::uint64_t compressedSize = 0;
  std::uint32_t crc = 0;
  std::uint16_t flags = 0;
  std::uint64_t flagsOffset = 0;  // file offset of the general-purpose flags in the central directory
  std::string rawName;
  bool flaggedNotUtf8 = false;  // UTF-8 flag set, but name or comment is not UTF-8
};

// The package file as libzip's data source. Reads go through readAt, which knows where the FILE stands, so
// the local header checks can share the handle with libzip.
struct PackageFile {
  std::FILE* file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t sourcePosition = 0;
  std::int64_t filePosition = -1;  // unknown
  zip_error_t error{};
  // Bytes that libzip is shown changed: the UTF-8 flag cleared on entries whose names are not UTF-8.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> patches;
  std::vector<CentralEntry> entries;  // empty when our reading disagrees with libzip's
  bool patched = false;               // names of flagged entries come from entries[i].rawName

  PackageFile() { zip_error_init(&error); }
  ~PackageFile() {
    zip_error_fini(&error);
    if (file != nullptr) std::fclose(file);
  }

  // Reads up to n bytes at offset; returns the count read (short at the end of the file) or -1 with the OS
  // error code in osError.
  std::int64_t readAt(std::uint64_t offset, void* buffer, std::size_t n, int& osError) {
    if (filePosition != static_cast<std::int64_t>(offset)) {
      clearFileError();
      if (!seekFile(file, offset)) {
        osError = lastFileError();
        filePosition = -1;
        return -1;
      }
      filePosition = static_cast<std::int64_t>(offset);
    }
    std::size_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < n) {
      clearFileError();
      const std::size_t got = std::fread(bytes + done, 1, n - done, file);
      done += got;
      if (got == 0 || done < n) {
        if (std::ferror(file)) {
          if (errno == EINTR) {
            std::clearerr(file);
            continue;
          }
          osError = lastFileError();
          std::clearerr(file);
          filePosition = -1;
          return -1;
        }
        if (std::feof(file)) {
          std::clearerr(file);
          break;
        }
      }
    }
    filePosition += static_cast<std::int64_t>(done);
    for (const auto& [at, value] : patches)
      if (at >= offset && at < offset + done) bytes[at - offset] = value;
    return static_cast<std::int64_t>(done);
  }
};

void PackageFileCloser::operator()(PackageFile* file) const {
  delete file;
}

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

bool readExactly(PackageFile& file, std::uint64_t offset, void* buffer, std::size_t n) {
  int ignored = 0;
  return file.readAt(offset, buffer, n, ignored) == static_cast<std::int64_t>(n);
}

// Reads the central directory named by the last end-of-central-directory record. Returns false when it cannot
// be read consistently; libzip then decides on its own what the file is.
bool readCentralDirectory(PackageFile& file, std::vector<CentralEntry>& entries) {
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
      entry.rawName.assign(reinterpret_cast<const char*>(h + 46), nameLen);
      // Zip64 extra field: the values whose 32-bit fields are all ones, in this order.
      const unsigned char* extra = h + 46 + nameLen;
      for (std::size_t x = 0; x + 4 <= extraLen;) {
        const std::uint16_t id = le16(extra + x), len = le16(extra + x + 2);
        if (x + 4 + len > extraLen) break;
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
          (entry.flags & 0x0800) != 0 && (!text::isValidUtf8(entry.rawName) || !text::isValidUtf8(comment));
      found.push_back(std::move(entry));
      at += 46 + nameLen + extraLen + commentLen;
    }
    if (!good) continue;
    entries = std::move(found);
    return true;
  }
  return false;
}

zip_int64_t sourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* file = static_cast<PackageFile*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      file->sourcePosition = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (file->sourcePosition >= file->size) return 0;
      const std::size_t n =
          static_cast<std::size_t>(std::min<zip_uint64_t>(len, file->size - file->sourcePosition));
      int osError = 0;
      const std::int64_t got = file->readAt(file->sourcePosition, data, n, osError);
      if (got < 0) {
        zip_error_set(&file->error, ZIP_ER_READ, osError);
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
      return 0;  // PackageArchive owns the file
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
zip_t* openZip(PackageFile& file, int& zipError) {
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
  }
  return true;
}

}  // namespace

std::string zipErrorText(int code) {
  switch (code) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
      return "i/o error";
    case ZIP_ER_NOZIP:
      return "invalid Zip archive: Could not find EOCD";
    case ZIP_ER_CRC:
      return "Invalid checksum";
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

Result<zip_file_t*> openEntry(PackageArchive& archive, std::uint64_t index, EntryUse use) {
  zip_t* zip = archive.zip();
  zip_stat_t st;
  if (zip_stat_index(zip, index, ZIP_FL_ENC_RAW, &st) != 0) {
    std::string text = zipErrorText(zip_error_code_zip(zip_get_error(zip)));
    zip_error_clear(zip);
    return Error{std::move(text)};
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return Error{zipErrorText(ZIP_ER_NOPASSWD)};
  bool headerChecked = false;
  if (PackageFile* file = archive.file(); file != nullptr && index < file->entries.size()) {
    constexpr std::size_t LOCAL_HEADER_LEN = 30;
    unsigned char header[LOCAL_HEADER_LEN];
    int osError = 0;
    const std::int64_t got =
        file->readAt(file->entries[index].localHeaderOffset, header, sizeof header, osError);
    if (got < 0) return Error{zipErrorText(ZIP_ER_READ)};
    if (got < static_cast<std::int64_t>(sizeof header) || std::memcmp(header, "PK\3\4", 4) != 0)
      return Error{"invalid Zip archive: Invalid local file header"};
    headerChecked = true;
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    return Error{zipErrorText(ZIP_ER_COMPNOTSUPP)};
  if (use == EntryUse::Examine && headerChecked) return static_cast<zip_file_t*>(nullptr);
  zip_file_t* entry = zip_fopen_index(zip, index, 0);
  if (entry == nullptr) {
    std::string text = zipErrorText(zip_error_code_zip(zip_get_error(zip)));
    zip_error_clear(zip);
    return Error{std::move(text)};
  }
  return entry;
}

}  // namespace detail

PackageArchive::PackageArchive(zip_t* zip, detail::PackageFilePtr file) : zip_(zip), file_(std::move(file)) {}

PackageArchive::PackageArchive(PackageArchive&& other) noexcept
    : zip_(std::exchange(other.zip_, nullptr)), file_(std::move(other.file_)) {}

PackageArchive& PackageArchive::operator=(PackageArchive&& other) noexcept {
  if (this != &other) {
    if (zip_ != nullptr) zip_discard(zip_);
    zip_ = std::exchange(other.zip_, nullptr);
    file_ = std::move(other.file_);
  }
  return *this;
}

PackageArchive::~PackageArchive() {
  // libzip lets go of its source first; the file itself is closed by file_ afterwards.
  if (zip_ != nullptr) zip_discard(zip_);
}

std::uint64_t PackageArchive::entryCount() const {
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::string PackageArchive::entryName(std::uint64_t index) const {
  if (file_ && file_->patched && index < file_->entries.size() && file_->entries[index].flaggedNotUtf8)
    return text::toValidUtf8(file_->entries[index].rawName);
  const char* name = zip_get_name(zip_, index, ZIP_FL_ENC_STRICT);
  if (name == nullptr) {
    zip_error_clear(zip_);
    return {};
  }
  return text::toValidUtf8(name);
}

Result<PackageArchive> openPackage(const fs::path& packagePath) {
  int osError = 0;
  std::FILE* handle = detail::openFileForReading(packagePath, osError);
  if (handle == nullptr) return Error{"无法打开安装包：" + platform::osErrorText(osError)};
  detail::PackageFilePtr file(new detail::PackageFile);
  file->file = handle;
  const std::int64_t size = detail::fileSize(handle);
  if (size < 0) return Error{"安装包不是有效的 RBZ：" + detail::zipErrorText(ZIP_ER_READ)};
  file->size = static_cast<std::uint64_t>(size);

  std::vector<detail::CentralEntry> entries;
  const bool haveEntries = detail::readCentralDirectory(*file, entries);
  int zipError = 0;
  zip_t* zip = detail::openZip(*file, zipError);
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
      zip = detail::openZip(*file, retryError);
      if (zip != nullptr) {
        file->patched = true;
      } else {
        file->patches.clear();
      }
    }
  }
  if (zip != nullptr && file->patched && !detail::agreesWithLibzip(zip, entries)) {
    // The changed bytes were not where libzip reads its directory: keep its own verdict.
    zip_discard(zip);
    zip = nullptr;
  }
  if (zip == nullptr) return Error{"安装包不是有效的 RBZ：" + detail::zipErrorText(zipError)};
  if (haveEntries && detail::agreesWithLibzip(zip, entries)) file->entries = std::move(entries);
  return PackageArchive(zip, std::move(file));
}

std::optional<std::string_view> enclosedEntryPath(std::string_view entryName) {
  if (entryName.find('\0') != std::string_view::npos) return std::nullopt;
  const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  if (entryName.size() >= 2 && entryName[1] == ':' &&
      ((entryName[0] >= 'A' && entryName[0] <= 'Z') || (entryName[0] >= 'a' && entryName[0] <= 'z')))
    return std::nullopt;
  if (!entryName.empty() && isSeparator(entryName[0])) return std::nullopt;
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= entryName.size()) {
    std::size_t end = start;
    while (end < entryName.size() && !isSeparator(entryName[end])) ++end;
    const std::string_view component = entryName.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return entryName;
}

namespace {

bool passesLayout(std::string_view path) {
  return path.starts_with("Vexto.rb") || path.starts_with("Vexto/") || path.starts_with("Vexto\\");
}

}  // namespace

Result<PackageScan> scanPackage(PackageArchive& archive) {
  bool layoutFound = false;
  std::uint64_t longest = 0;
  const std::uint64_t count = archive.entryCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = detail::openEntry(archive, i, detail::EntryUse::Examine);
    if (!entry) return Error{"安装包损坏：" + entry.error()};
    if (*entry != nullptr) zip_fclose(*entry);
    const std::string name = archive.entryName(i);
    const auto enclosed = enclosedEntryPath(name);
    if (!enclosed) return Error{"安装包内含非法路径：" + name};
    if (passesLayout(*enclosed)) layoutFound = true;
    longest = std::max<std::uint64_t>(longest, text::charCount(*enclosed));
  }
  if (!layoutFound) return Error{"安装包内容不是 Vexto 插件（缺少 Vexto.rb / Vexto 目录）"};
  return PackageScan{longest};
}

Status checkInstallPathLength(const fs::path& pluginsDir, const PackageScan& scan) {
  constexpr std::uint64_t LIMIT = 250;
  const std::string dir = platform::pathToText(pluginsDir);
  const std::uint64_t dirChars = text::charCount(dir);
  const std::uint64_t total = dirChars + scan.longestEntryPathChars + 1;
  if (total <= LIMIT) return {};
  return Error{"插件目录路径太长，装进去会超出 Windows 260 字符限制。\n插件目录：" + dir + "（" +
               std::to_string(dirChars) + " 字符）\n包内最长相对路径 " +
               std::to_string(scan.longestEntryPathChars) + " 字符，合计 " + std::to_string(total) +
               " 字符，超过 " + std::to_string(LIMIT) +
               " 的安全上限。\n请把 Windows 用户名改短，或改用路径更短的插件目录。"};
}

}  // namespace vexto::install
