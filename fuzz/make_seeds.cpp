// Writes the fuzz targets' starting inputs into OUT/<target>/: packages made with the tests' ZIP maker (valid
// ones and each kind of damage), entry names, service answers, command lines, a registry file and version
// files. fuzz/run-fuzzers adds the version service's real answers.
//   fuzz_seeds OUT
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vexto::testing;
using namespace std::string_literals;

// Keeps the seeds as tables of literals and writes each table into the folder of one fuzz target,
// one file per seed. Packages are first described as lists of entries, which buildZip turns into
// archive bytes, and service answers get their status put in front as two bytes. The other tables
// are written byte for byte, including the leading \0 or \1 that some of them carry.
ZipEntrySpec flagged(std::string name) {
  ZipEntrySpec entry = zipFile(std::move(name));
  entry.utf8Flag = true;
  return entry;
}

// The pointer to member picks which bool flag is set, so one helper serves badCrc, corruptData and
// symlink. The entry is a copy, and the caller's own stays as it was.
ZipEntrySpec damaged(ZipEntrySpec entry, bool ZipEntrySpec::*damage) {
  entry.*damage = true;
  return entry;
}

// Each inner list becomes one archive with its entries in this order. The empty list at the end
// gives an archive with no entries.
std::vector<std::vector<ZipEntrySpec>> packages() {
  const std::string code(3000, 'v');
  ZipEntrySpec lying = zipFile("Vexto/big.rb", code, 8);
  // The entry declares 10 bytes while its data unpacks to 3000, so the declared size and the real
  // one disagree.
  lying.declaredSize = 10;
  ZipEntrySpec unknownMethod = zipFile("Vexto/m.rb", "data", 99);
  return {
      {zipDir("Vexto/"), zipDir("Vexto/lib/"), zipFile("Vexto.rb"), zipFile("Vexto/lib/a.rb", code, 8)},
      {zipFile("Vexto/lib/a.rb"), zipFile("Vexto.rb"), zipFile("extra.rb"), zipFile("Vexto\\b\\c.rb")},
      {zipFile("Vexto.rb", "a"), zipFile("Vexto.rb", "b"), zipFile("Vexto/../x")},
      {flagged("Vexto/张伟.rb"), flagged("Vexto/\xFF\xFE.rb"), zipFile("Vexto/caf\x82.rb")},
      {zipFile("Vexto.rb"), zipFile("../evil.rb")},
      {zipFile("Vexto.rb"), zipFile("Vexto/../../x")},
      {zipFile("Vexto.rb"), zipFile("C:x"), zipFile("/abs")},
      {zipFile("Vexto.rb"), zipFile("Vexto/CON.rb"), zipFile("Vexto/a?.rb"), zipFile("Vexto/b.")},
      {zipFile("Vexto.rb"), zipFile("Vexto/" + std::string(256, 'a'))},
      {zipFile("Vexto/x"), zipFile("Vexto/x/y.rb")},
      {zipFile("Vexto.rb"), zipFile(".vxs/a.rb"), zipFile(".VXJ")},
      {zipFile("Vexto.rb"), zipFile("Vexto/a\0b"s)},
      {damaged(zipFile("Vexto.rb", code, 8), &ZipEntrySpec::badCrc)},
      {damaged(zipFile("Vexto.rb", code, 8), &ZipEntrySpec::corruptData)},
      {zipFile("Vexto.rb"), zipFileWithBrokenLocalHeader("Vexto/a.rb")},
      {zipFile("Vexto.rb"), zipEncryptedFile("Vexto/a.rb")},
      {zipFile("Vexto.rb"), damaged(zipFile("Vexto/link.rb", "../../x"), &ZipEntrySpec::symlink)},
      {zipFile("Vexto.rb"), lying},
      {zipFile("Vexto.rb"), unknownMethod},
      {zipFile("vexto.rb"), zipFile("Vexto")},
      {},
  };
}

// Seeds that start with \0 need the s suffix, which keeps the full length; built from a plain char
// pointer they would end at once and be empty. In the last seed the part after the slash is 128 +
// 4 + 127 = 259 bytes, but 257 UTF-16 units and 256 code points, so its length depends on how it
// is counted.
const std::vector<std::string> ENTRY_NAMES = {
    std::string("\1Vexto/lib/a.rb\nVexto.rb\nVexto\\b\\c.rb\nVexto/x\nVexto/x/y.rb\nVexto/lib/\n"),
    "\0../evil.rb\nVexto/../../x\nVexto/../x\nC:x\n\\abs\n/abs\n.\n..\nVexto/..\n"s,
    std::string(
        "\1Vexto/CON\nVexto/nul.rb\nVexto/Lpt1/x.rb\nVexto/COM\u00B9.rb\nVexto/a.rb:s\nVexto/b.rb.\n"),
    "\0Vexto/c.rb \nVexto/...\nVexto/a\x01.rb\nVexto/a?.rb\n.vxs/a.rb\n.VXJ\nVexto/.vxb\n"s,
    std::string("\1Vexto/张伟张伟.rb\nVexto/Lib\nVexto/lib/a.rb\nVexto/d/\nVexto/d\n"),
    "\1Vexto/" + std::string(128, 'a') + "\xF0\x9F\x98\x80" + std::string(127, 'b'),
};

struct Answer {
  unsigned status;
  std::string body;
};

// Besides a full answer there are missing fields, a fractional size, a body that is not JSON,
// arrays nested 300 deep and surrogate escapes without their partner.
const std::vector<Answer> ANSWERS = {
    {200, R"({"success":true,"message":"","data":{"version":"2.1.0","fileName":"vexto-2.1.0.rbz","size":123,)"
          R"("sha256":"ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789",)"
          R"("downloadUrl":"https://h/p.rbz","notes":"新版本\u2026"}})"},
    {200, R"({"success":true,"data":{"size":1.5,"sha256":"x","downloadUrl":""}})"},
    {200, R"({"success":true})"},
    {200, R"({"success":false,"message":"没有适用于该平台的安装包"})"},
    {404, R"({"success":false,"message":"没有适用于该平台的安装包"})"},
    {429, R"({"success":false})"},
    {500, "<html>Internal Server Error</html>"},
    {200, std::string(300, '[') + std::string(300, ']')},
    {200, R"({"success":true,"data":{"version":"\ud800","notes":"\udc00\ud83d\ude00"}})"},
};

// The literal is split before 1.0 because an octal escape takes the digits after it: \01 would be
// one byte instead of a NUL and a 1.
const std::vector<std::string> COMMAND_LINES = {
    "\0--json"s,
    "\0--to\0C:\\Plugins\0--no-detected\0--json"s,
    "\0pkg.rbz\0--plugins-dir\0/p\0--previous\0"
    "1.0\0--json"s,
    "\0pkg.rbz\0extra\0-x\0--plugins-dir"s,
    "\1-\0-\0-\0-\0-\0\0\0\0\0\0\0\0"s,
};

// In the file the path ends in \x4ef6, an escape for a single character, and the hex(7) value runs
// over two lines joined by a trailing backslash.
const std::vector<std::string> REGISTRY_FILES = {
    "\1#arch=win64\n\n[Software\\\\SketchUp\\\\SketchUp 2024] 1\n"
    "\"InstallLocation\"=\"C:\\\\SU\\x4e"
    "f6\"\n@=str(2):\"%P%\"\n\"v\"=hex(7):41,00,00,\\\n  00\n"
    "\"d\"=dword:0000002a\n",
};

// One seed for each form of version file: a JSON manifest, here with spaces around the version,
// and a Ruby loader.
const std::vector<std::string> VERSION_FILES = {
    R"({"plugin_version": " 1.4.2 ", "n": [1, 2.5e3, null, true, {"a": "\u00e9"}]})",
    "module Vexto\n  register(:PLUGIN_VERSION, '2.0.1')\nend\n",
};

// The file number is the place in the table, so a seed inserted in the middle renames those after
// it.
void writeAll(const fs::path& dir, const std::vector<std::string>& inputs) {
  for (std::size_t i = 0; i < inputs.size(); ++i) writeFile(dir / ("seed-" + std::to_string(i)), inputs[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::vector<std::string> archives;
  for (const auto& entries : packages()) archives.push_back(buildZip(entries));
  writeAll(out / "package_fuzz", archives);
  writeAll(out / "entry_rules_fuzz", ENTRY_NAMES);
  std::vector<std::string> answers;
  // The status comes first, low byte before high byte: 404 is 0x194 and is written as 0x94, 0x01,
  // then the body.
  for (const Answer& answer : ANSWERS)
    answers.push_back(
        std::string{static_cast<char>(answer.status & 0xFF), static_cast<char>(answer.status >> 8)} +
        answer.body);
  writeAll(out / "version_client_fuzz", answers);
  writeAll(out / "args_fuzz", COMMAND_LINES);
  writeAll(out / "wine_registry_fuzz", REGISTRY_FILES);
  writeAll(out / "installed_version_fuzz", VERSION_FILES);
  return 0;
}
