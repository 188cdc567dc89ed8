/*
 * Builds ZIP archives in memory from a list of entry descriptions, with faults placed exactly
 * where a test asks for them. The small makers fill in a ZipEntrySpec, and buildZip turns each one
 * into a local header with data and a matching central record. The records are collected apart and
 * appended after the last entry, because each needs the offset of its local header.
 */
#include "zip_fixture.h"

#include <zlib.h>

#include <stdexcept>

#include "test_support.h"

namespace vexto::testing {

namespace {

// Writes the low byte first, as ZIP requires, and drops anything above 16 bits.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Negative window bits make zlib write a bare Deflate stream without its own header and checksum,
// which is the form ZIP stores. deflateBound gives enough room for a single Z_FINISH call to
// complete.
std::string deflateRaw(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::uint32_t crc32Of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

ZipEntrySpec zipFile(std::string name, std::string data, std::uint16_t method) {
  ZipEntrySpec entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.method = method;
  return entry;
}

// Only the name makes this a directory: buildZip looks for a slash or backslash at its end, so the
// caller must include it.
ZipEntrySpec zipDir(std::string name) {
  ZipEntrySpec entry;
  entry.name = std::move(name);
  return entry;
}

ZipEntrySpec zipEncryptedFile(std::string name) {
  ZipEntrySpec entry = zipFile(std::move(name));
  entry.encrypted = true;
  return entry;
}

ZipEntrySpec zipFileWithBrokenLocalHeader(std::string name) {
  ZipEntrySpec entry = zipFile(std::move(name));
  entry.badLocalSignature = true;
  return entry;
}

std::string buildZip(const std::vector<ZipEntrySpec>& entries) {
  std::string archive, central;
  for (const ZipEntrySpec& entry : entries) {
    // storedBytes wins over the method, so a test can supply data compressed by other means, even
    // for method 8.
    std::string stored = entry.storedBytes   ? *entry.storedBytes
                         : entry.method == 8 ? deflateRaw(entry.data)
                                             : entry.data;
    if (entry.corruptData)
      for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<char>(0xFF - i % 7);
    // Taken from the original data, not from the stored bytes, so corruptData leaves a correct CRC
    // that the damaged content no longer matches.
    const std::uint32_t crc = crc32Of(entry.data) + (entry.badCrc ? 1 : 0);
    const std::uint32_t flags = (entry.utf8Flag ? 0x0800 : 0) | (entry.encrypted ? 0x0001 : 0);
    const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
    std::string extra;
    if (entry.unicodePath) {
      put16(extra, 0x7075);
      // The 5 counts the version byte and the four CRC bytes before the name: a 10-byte name gives
      // 15.
      put16(extra, static_cast<std::uint32_t>(5 + entry.unicodePath->size()));
      extra += '\x01';
      put32(extra, crc32Of(entry.name) + (entry.unicodePathBadCrc ? 1 : 0));
      extra += *entry.unicodePath;
    }
    // Both headers share this run of fields in the same order, so a wrong CRC or declared size
    // appears the same in each.
    const auto common = [&](std::string& out) {
      put16(out, flags);
      put16(out, entry.method);
      put16(out, 0x6000);  // 12:00
      // The year counts from 1980 in the top seven bits: 45 << 9 is 0x5A00, plus 1 << 5 for the
      // month and 1 for the day.
      put16(out, 0x5A21);  // 2025-01-01
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(stored.size()));
      put32(out, entry.declaredSize.value_or(static_cast<std::uint32_t>(entry.data.size())));
      put16(out, static_cast<std::uint32_t>(entry.name.size()));
      put16(out, static_cast<std::uint32_t>(extra.size()));
    };
    // Only the local signature can be broken; the central record stays valid, so the fault shows
    // when the entry itself is opened.
    archive += entry.badLocalSignature ? std::string("PK\x07\x07", 4) : std::string("PK\x03\x04", 4);
    put16(archive, 20);
    common(archive);
    archive += entry.name;
    archive += extra;
    archive += stored;

    central += std::string("PK\x01\x02", 4);
    put16(central, 0x031E);  // made by: Unix, 3.0
    put16(central, 20);
    common(central);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    const bool dir = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
    // The upper half is the Unix mode: a link with 0777, a directory with 0755 or a file with
    // 0644. The 0x10 is the DOS directory bit. symlink is tested first and so wins over a trailing
    // slash.
    put32(central, entry.symlink ? 0xA1FF0000u : dir ? 0x41ED0010u : 0x81A40000u);
    put32(central, offset);
    central += entry.name;
    central += extra;
  }
  const std::uint32_t centralOffset = static_cast<std::uint32_t>(archive.size());
  archive += central;
  archive += std::string("PK\x05\x06", 4);
  put16(archive, 0);
  put16(archive, 0);
  // The count appears twice, for this disk and for the whole archive, which are the same in a
  // single-file archive.
  put16(archive, static_cast<std::uint32_t>(entries.size()));
  put16(archive, static_cast<std::uint32_t>(entries.size()));
  put32(archive, static_cast<std::uint32_t>(central.size()));
  put32(archive, centralOffset);
  put16(archive, 0);
  return archive;
}

void writeZip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
  writeFile(path, buildZip(entries));
}

}  // namespace vexto::testing
