#include "install/zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "zip_fixture.h"

namespace vexto::install {
namespace {

using testing::TempDir;
using testing::zipDir;
using testing::ZipEntrySpec;
using testing::zipFile;

Result<ZipArchive> openBytes(const TempDir& dir, const std::string& bytes) {
  const auto file = dir / "archive.zip";
  testing::writeFile(file, bytes);
  std::error_code error;
  auto readable = platform::systemPlatform().openFileForReading(file, error);
  if (!readable) return Error{platform::errorText(error)};
  return ZipArchive::open(std::move(readable));
}

// Every byte of the entry, or the reader's text.
Result<std::string> readEntry(ZipArchive& archive, std::uint64_t index) {
  auto entry = archive.openEntry(index);
  if (!entry) return std::move(entry).takeError();
  std::string data;
  char buffer[1000];
  for (;;) {
    auto got = entry->read(buffer, sizeof buffer);
    if (!got) return std::move(got).takeError();
    if (*got == 0) return data;
    data.append(buffer, *got);
  }
}

TEST(ZipArchive, RefusesAnEntryItCannotRead) {
  struct Case {
    const char* what;
    ZipEntrySpec entry;
    std::string error;
  };
  const Case cases[] = {
      {"encrypted entry", testing::zipEncryptedFile("Vexto/secret.rb"), "安装包已加密，无法安装"},
      {"damaged local header", testing::zipFileWithBrokenLocalHeader("Vexto/a.rb"),
       "安装包损坏：invalid Zip archive: Invalid local file header"},
      {"damaged local header of an empty entry", testing::zipFileWithBrokenLocalHeader("Vexto/"),
       "安装包损坏：invalid Zip archive: Invalid local file header"},
      {"unknown compression method", zipFile("Vexto/a.rb", "imploded", 6),
       "安装包使用了不支持的压缩方式：6（Vexto/a.rb）"},
      {"a method this build does not decode", zipFile("Vexto/b.rb", "ppmd", 98),
       "安装包使用了不支持的压缩方式：PPMd（Vexto/b.rb）"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto archive = openBytes(dir, testing::buildZip({zipFile("Vexto.rb"), c.entry}));
    ASSERT_TRUE(archive.ok()) << c.what << ": " << archive.error();
    EXPECT_TRUE(archive->checkEntry(0).ok()) << c.what;
    const Status checked = archive->checkEntry(1);
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
    const auto opened = archive->openEntry(1);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what;
  }
}

TEST(ZipArchive, DamagedDataFailsOnlyWhenRead) {
  ZipEntrySpec badCrc = zipFile("Vexto/b.rb", std::string(30000, 'd'), 8);
  badCrc.badCrc = true;
  TempDir dir;
  auto archive = openBytes(dir, testing::buildZip({badCrc}));
  ASSERT_TRUE(archive.ok()) << archive.error();
  EXPECT_TRUE(archive->checkEntry(0).ok());
  const auto data = readEntry(*archive, 0);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error(), "Invalid checksum");
}

// Headers, names and small entries come from a window of the file, larger reads straight from it: many
// entries of every size, stored and compressed, read back byte for byte and in any order.
TEST(ZipArchive, ReadsEveryEntryExactlyInAnyOrder) {
  std::vector<ZipEntrySpec> entries;
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    std::string data;
    const int size = (i * 977) % 12000;
    for (int k = 0; k < size; ++k) data += static_cast<char>('a' + (k * 7 + i) % 23);
    entries.push_back(zipFile("Vexto/f" + std::to_string(i) + ".rb", data, i % 3 == 0 ? 8 : 0));
    expected.push_back(data);
  }
  entries.push_back(zipDir("Vexto/"));
  expected.emplace_back();
  TempDir dir;
  auto archive = openBytes(dir, testing::buildZip(entries));
  ASSERT_TRUE(archive.ok()) << archive.error();
  ASSERT_EQ(archive->entryCount(), entries.size());
  for (std::uint64_t pass = 0; pass < 2; ++pass) {
    for (std::uint64_t n = 0; n < entries.size(); ++n) {
      const std::uint64_t i = pass == 0 ? n : entries.size() - 1 - n;
      EXPECT_EQ(archive->entryName(i), entries[i].name);
      const auto data = readEntry(*archive, i);
      ASSERT_TRUE(data.ok()) << i << ": " << data.error();
      EXPECT_EQ(*data, expected[i]) << entries[i].name;
    }
  }
}

// The same archive with Zip64 end records in front of its end record, pointing where the plain one does.
std::string withZip64End(std::string bytes) {
  const std::size_t eocd = bytes.size() - 22;
  const auto le = [](std::uint64_t value, int size) {
    std::string out;
    for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  const auto field = [&](std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[eocd + at + i]);
    return value;
  };
  const std::uint64_t count = field(10, 2), cdSize = field(12, 4), cdOffset = field(16, 4);
  const std::string record = "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                             le(count, 8) + le(count, 8) + le(cdSize, 8) + le(cdOffset, 8);
  const std::string locator = "PK\x06\x07" + le(0, 4) + le(eocd, 8) + le(1, 4);
  bytes.replace(eocd + 8, 12, std::string(4, '\xFF') + std::string(8, '\xFF'));
  bytes.insert(eocd, record + locator);
  return bytes;
}

// A program in front of the archive, as self-extractors have it, whose offsets still count from the
// archive's start: read as unzip reads it. The same with offsets that count from the file's start (zip -A).
TEST(ZipArchive, ReadsAnArchiveWithBytesInFront) {
  const std::vector<ZipEntrySpec> entries = {
      zipDir("Vexto/"), zipFile("Vexto/a.rb", std::string(5000, 'a'), 8), zipFile("Vexto.rb", "puts 1\n")};
  const std::string front = "MZ" + std::string(3000, '\x90') + "PK\x01\x02 not a directory";
  const std::string plain = testing::buildZip(entries);
  for (const auto& [label, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"plain", front + plain}, {"zip64", front + withZip64End(plain)}, {"in front only", front}}) {
    TempDir dir;
    auto archive = openBytes(dir, bytes);
    if (label == "in front only") {
      EXPECT_FALSE(archive.ok());
      continue;
    }
    ASSERT_TRUE(archive.ok()) << label << ": " << archive.error();
    ASSERT_EQ(archive->entryCount(), entries.size()) << label;
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
      EXPECT_TRUE(archive->checkEntry(i).ok()) << label << " " << i;
      const auto data = readEntry(*archive, i);
      ASSERT_TRUE(data.ok()) << label << " " << i << ": " << data.error();
      EXPECT_EQ(*data, entries[i].data) << label << " " << i;
    }
  }
}

// Offsets come from the archive: a Zip64 locator may point anywhere, up to the last offset there is, and the
// reading must neither wrap around nor read outside what it holds (the sanitizer build sees such a read).
TEST(ZipArchive, RecordsPointingPastTheEndAreDamage) {
  for (const std::uint64_t zip64Offset : {UINT64_MAX - 16, UINT64_MAX, std::uint64_t(1) << 40}) {
    std::string bytes = testing::buildZip({zipFile("Vexto.rb")});
    const std::size_t eocd = bytes.size() - 22;
    std::string locator("PK\x06\x07\0\0\0\0", 8);
    for (int shift = 0; shift < 64; shift += 8) locator += static_cast<char>((zip64Offset >> shift) & 0xFF);
    locator += std::string("\x01\0\0\0", 4);
    bytes.replace(eocd + 16, 4, "\xFF\xFF\xFF\xFF");  // the central directory's offset: see the Zip64 record
    bytes.insert(eocd, locator);
    TempDir dir;
    const auto archive = openBytes(dir, bytes);
    ASSERT_FALSE(archive.ok()) << zip64Offset;
    // libzip's verdict: its seek to the Zip64 record fails, or what it finds there is not one.
    EXPECT_TRUE(archive.error() == "i/o error" || archive.error().starts_with("invalid Zip archive: "))
        << archive.error();
  }
}

// A file that stops being readable: the reader's own text, not a crash or a half-read archive.
TEST(ZipArchive, UnreadableFileIsAnIoError) {
  class FailingFile final : public platform::ReadableFile {
   public:
    std::error_code readAt(std::uint64_t, void*, std::size_t, std::size_t& got) override {
      got = 0;
      return platform::fileFaultError(platform::FileFault::AccessDenied);
    }
    std::error_code size(std::uint64_t& bytes) override {
      bytes = 4096;
      return {};
    }
  };
  const auto archive = ZipArchive::open(std::make_unique<FailingFile>());
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.error(), "i/o error");
}

}  // namespace
}  // namespace vexto::install
