// Wine's registry file format, as its server saves it: "[key\\path] stamp" sections, then one value per line:
// "name"="text", str(N):"text", dword:hhhhhhhh, hex(N):bb,bb,\ continued on the next line, @ for the default
// value. Strings escape \\ \" \a \b \e \f \n \r \t \v, \xHHHH (1-4 hex digits) and octal \ooo (1-3 digits).
#include "platform/wine_registry.h"

#include <algorithm>

#include "platform/text.h"

namespace vexto::platform {

namespace {

constexpr std::string_view FILE_MAGIC = "WINE REGISTRY Version 2";

std::string lowerAscii(std::string_view s) {
  return text::toLowerAscii(s);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one UTF-8 sequence at pos (U+FFFD for a broken one) and appends it as UTF-16.
void appendUtf8Char(std::string_view line, std::size_t& pos, std::u16string& out) {
  const auto byte = static_cast<unsigned char>(line[pos]);
  if (byte < 0x80) {
    out.push_back(static_cast<char16_t>(byte));
    ++pos;
    return;
  }
  std::size_t length = byte < 0x80           ? 1
                       : (byte >> 5) == 0x6  ? 2
                       : (byte >> 4) == 0xE  ? 3
                       : (byte >> 3) == 0x1E ? 4
                                             : 1;
  length = std::min(length, line.size() - pos);
  // Let the shared decoder judge the sequence; it yields U+FFFD for anything ill-formed.
  std::string_view sequence = line.substr(pos, length);
  if (!text::isValidUtf8(sequence)) {
    out.push_back(u'\uFFFD');
    ++pos;
    return;
  }
  out += text::utf8ToUtf16(sequence);
  pos += length;
}

// Reads an escaped string up to an unescaped terminator; pos ends after the terminator. False when the line
// ends first.
bool parseEscaped(std::string_view line, std::size_t& pos, char terminator, std::u16string& out) {
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == terminator) {
      ++pos;
      return true;
    }
    if (c != '\\') {
      appendUtf8Char(line, pos, out);
      continue;
    }
    if (++pos >= line.size()) return false;
    const char e = line[pos];
    switch (e) {
      case 'a':
        out.push_back(u'\a');
        ++pos;
        break;
      case 'b':
        out.push_back(u'\b');
        ++pos;
        break;
      case 'e':
        out.push_back(u'\x1b');
        ++pos;
        break;
      case 'f':
        out.push_back(u'\f');
        ++pos;
        break;
      case 'n':
        out.push_back(u'\n');
        ++pos;
        break;
      case 'r':
        out.push_back(u'\r');
        ++pos;
        break;
      case 't':
        out.push_back(u'\t');
        ++pos;
        break;
      case 'v':
        out.push_back(u'\v');
        ++pos;
        break;
      case 'x': {
        ++pos;
        unsigned value = 0;
        int digits = 0;
        while (digits < 4 && pos < line.size() && hexDigit(line[pos]) >= 0) {
          value = value * 16 + static_cast<unsigned>(hexDigit(line[pos++]));
          ++digits;
        }
        out.push_back(digits == 0 ? u'x' : static_cast<char16_t>(value));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = 0;
          for (int digits = 0; digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7';
               ++digits)
            value = value * 8 + static_cast<unsigned>(line[pos++] - '0');
          out.push_back(static_cast<char16_t>(value));
        } else {
          appendUtf8Char(line, pos, out);  // \\, \", \[, \] and any other character stand for themselves
        }
    }
  }
  return false;
}

std::uint64_t hashName(std::string_view lowered) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : lowered) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// The hash of a section header's key name, lower-cased. Plain ASCII names with only \\, \[, \] or \"
// escapes (nearly all of them) are hashed as they are read, without building the name; anything else is
// decoded first. Absent when the header does not close.
std::optional<std::uint64_t> keyNameHash(std::string_view line) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t at = 1; at < line.size(); ++at) {
    char c = line[at];
    if (c == ']') return hash;
    if (c == '\\') {
      if (at + 1 >= line.size()) return std::nullopt;
      c = line[at + 1];
      if (c != '\\' && c != '[' && c != ']' && c != '"') break;
      ++at;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  std::size_t pos = 1;
  std::u16string units;
  if (!parseEscaped(line, pos, ']', units)) return std::nullopt;
  return hashName(text::toLowerAscii(text::utf16ToUtf8(units)));
}

// The key name of a section header, lower-cased; absent when the header does not close.
std::optional<std::string> keyName(std::string_view line) {
  std::size_t pos = 1;
  std::u16string units;
  if (!parseEscaped(line, pos, ']', units)) return std::nullopt;
  return text::toLowerAscii(text::utf16ToUtf8(units));
}

std::string utf16Bytes(const std::u16string& units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The next line of text from pos, without its line feed (and a carriage return before it).
std::string_view nextLine(std::string_view text, std::size_t& pos) {
  const std::size_t end = std::min(text.find('\n', pos), text.size());
  std::string_view line = text.substr(pos, end - pos);
  pos = end < text.size() ? end + 1 : end;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A hexadecimal type number in "str(N):" / "hex(N):" form; pos ends after "):".
std::optional<std::uint32_t> parseType(std::string_view line, std::size_t& pos) {
  std::uint32_t type = 0;
  int digits = 0;
  while (pos < line.size() && hexDigit(line[pos]) >= 0) {
    if (++digits > 8) return std::nullopt;
    type = type * 16 + static_cast<std::uint32_t>(hexDigit(line[pos++]));
  }
  if (digits == 0 || line.substr(pos, 2) != "):") return std::nullopt;
  pos += 2;
  return type;
}

// The data after "=" of a value line; continuation lines of hex data are taken from rest (which advances).
std::optional<RegistryValue> parseData(std::string_view line, std::size_t pos, std::string_view body,
                                       std::size_t& rest) {
  RegistryValue value;
  const std::string_view data = line.substr(pos);
  if (startsWith(data, "\"") || startsWith(data, "str(")) {
    value.type = REGISTRY_SZ;
    if (startsWith(data, "str(")) {
      pos += 4;
      const auto type = parseType(line, pos);
      if (!type) return std::nullopt;
      value.type = *type;
    }
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    ++pos;
    std::u16string units;
    if (!parseEscaped(line, pos, '"', units)) return std::nullopt;
    units.push_back(u'\0');  // saved without its terminating NUL
    value.data = utf16Bytes(units);
    return value;
  }
  if (startsWith(data, "dword:")) {
    std::uint32_t number = 0;
    std::size_t i = 6;
    int digits = 0;
    while (pos + i < line.size() && hexDigit(line[pos + i]) >= 0 && digits < 8) {
      number = number * 16 + static_cast<std::uint32_t>(hexDigit(line[pos + i++]));
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    value.type = REGISTRY_DWORD;
    for (int b = 0; b < 4; ++b) value.data.push_back(static_cast<char>((number >> (8 * b)) & 0xFF));
    return value;
  }
  if (startsWith(data, "hex:")) {
    value.type = REGISTRY_BINARY;
    pos += 4;
  } else if (startsWith(data, "hex(")) {
    pos += 4;
    const auto type = parseType(line, pos);
    if (!type) return std::nullopt;
    value.type = *type;
  } else {
    return std::nullopt;
  }
  // Comma-separated bytes; a backslash at the end of a line continues the list on the next one.
  for (;;) {
    while (pos < line.size()) {
      const char c = line[pos];
      if (c == ' ' || c == '\t' || c == ',') {
        ++pos;
      } else if (c == '\\') {
        break;
      } else if (pos + 1 < line.size() && hexDigit(c) >= 0 && hexDigit(line[pos + 1]) >= 0) {
        value.data.push_back(static_cast<char>(hexDigit(c) * 16 + hexDigit(line[pos + 1])));
        pos += 2;
      } else {
        return std::nullopt;
      }
    }
    if (pos >= line.size() || rest >= body.size()) return value;
    line = nextLine(body, rest);
    pos = 0;
  }
}

}  // namespace

std::optional<std::string> registryValueText(std::uint32_t type, std::string_view data) {
  if (type != REGISTRY_SZ && type != REGISTRY_EXPAND_SZ && type != REGISTRY_MULTI_SZ) return std::nullopt;
  std::u16string units(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                     static_cast<unsigned char>(data[2 * i + 1]) << 8);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (type == REGISTRY_MULTI_SZ)
    for (char16_t& unit : units)
      if (unit == u'\0') unit = u'\n';
  return text::utf16ToUtf8(units);
}

WineRegistryFile::WineRegistryFile(std::string text) : text_(std::move(text)) {
  const std::string_view all = text_;
  std::size_t pos = 0;
  if (nextLine(all, pos) != FILE_MAGIC) return;
  // A section's value lines run from its header to the next header.
  bool open = false;
  while (pos < all.size()) {
    const std::size_t lineStart = pos;
    const std::string_view line = nextLine(all, pos);
    if (line.empty()) continue;
    if (line[0] != '[') {
      if (sections_.empty() && startsWith(line, "#arch=")) arch_ = std::string(line.substr(6));
      continue;
    }
    if (open) sections_.back().end = lineStart;
    open = false;
    const std::optional<std::uint64_t> hash = keyNameHash(line);
    if (!hash) continue;
    sections_.push_back({*hash, lineStart, pos, pos});
    open = true;
  }
  if (open) sections_.back().end = all.size();
  // By name; a key saved more than once keeps its sections in file order.
  std::sort(sections_.begin(), sections_.end(), [](const Section& a, const Section& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.header < b.header;
  });
}

std::optional<RegistryValue> WineRegistryFile::value(std::string_view keyPath,
                                                     std::string_view valueName) const {
  const std::string key = lowerAscii(keyPath);
  const std::uint64_t hash = hashName(key);
  const auto [first, last] =
      std::equal_range(sections_.begin(), sections_.end(), Section{hash, 0, 0, 0},
                       [](const Section& a, const Section& b) { return a.hash < b.hash; });
  const std::string wanted = lowerAscii(valueName);
  std::optional<RegistryValue> result;
  // As when Wine loads the file, a later value replaces an earlier one, also across repeated sections.
  for (auto section = first; section != last; ++section) {
    const std::string_view all = text_;
    std::size_t headerPos = section->header;
    if (keyName(nextLine(all, headerPos)) != key) continue;  // another name with the same hash
    const std::string_view body = all.substr(section->begin, section->end - section->begin);
    std::size_t pos = 0;
    while (pos < body.size()) {
      const std::string_view line = nextLine(body, pos);
      std::size_t at = 0;
      std::string name;
      if (startsWith(line, "@")) {
        at = 1;
      } else if (startsWith(line, "\"")) {
        at = 1;
        std::u16string units;
        if (!parseEscaped(line, at, '"', units)) continue;
        name = text::utf16ToUtf8(units);
      } else {
        continue;
      }
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      if (at >= line.size() || line[at] != '=') continue;
      ++at;
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      if (lowerAscii(name) != wanted) continue;
      std::size_t rest = pos;
      if (auto parsed = parseData(line, at, body, rest)) result = std::move(parsed);
      pos = rest;
    }
  }
  return result;
}

}  // namespace vexto::platform
