/*
 * Converts text between UTF-8, UTF-16 and wide strings, and measures, trims, compares and formats
 * it, keeping no state. Whatever splits UTF-8 into characters goes through decodeOne, which moves
 * the index at least one byte per call, so the loops over it have no step of their own and still
 * end on broken input. Its result is always a scalar value, which appendUtf8 relies on because it
 * checks nothing itself.
 */
#include "platform/text.h"

#include <charconv>

namespace vexto::text {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

}  // namespace

// Needs i < s.size(): the first byte is read without a check.
char32_t decodeOne(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  char32_t cp = 0;
  // These bounds apply to the second byte alone. Raising lo after E0 and F0 shuts out overlong
  // forms; lowering hi after ED shuts out surrogates, and after F4 values above 10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes land here, as do C0 and C1, which could only start overlong forms,
    // and F5 upwards.
    ++i;
    return REPLACEMENT;
  }
  std::size_t k = i + 1;
  for (int n = 1; n < length; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return REPLACEMENT;
    }
    const unsigned char b = byte(k);
    const unsigned char min = n == 1 ? lo : 0x80, max = n == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is left unread, since it may start a character: E4 41 gives U+FFFD,
      // then A.
      i = k;
      return REPLACEMENT;
    }
    // For E4 B8 AD cp goes from 4 to 0x138 to 0x4E2D.
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    if (decodeOne(bytes, i) == REPLACEMENT) {
      // A literal U+FFFD (EF BF BD) is valid; anything else decoding to it is not.
      if (bytes.substr(start, i - start) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

std::string toValidUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) appendUtf8(out, decodeOne(bytes, i));
  return out;
}

std::size_t charCount(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) decodeOne(utf8, i);
  return count;
}

bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result points into utf8's bytes, so they must outlive it.
std::string_view trimWhiteSpace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!isUnicodeWhiteSpace(decodeOne(utf8, next))) break;
    begin = next;
  }
  // For " a b " begin is 1 and end goes to 2, then 4, giving "a b". With nothing but white space
  // it stays at begin and the view is empty.
  std::size_t end = begin;  // one past the last character that is not white space
  for (std::size_t i = begin; i < utf8.size();) {
    if (!isUnicodeWhiteSpace(decodeOne(utf8, i))) end = i;
  }
  return utf8.substr(begin, end - begin);
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = REPLACEMENT;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = decodeOne(utf8, i);
    // c is at most 10FFFF and no surrogate, so ten bits are left for each half and a single unit
    // is never mistaken for one.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::wstring toWide(std::string_view utf8) {
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    const std::u16string units = utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
  } else {
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out += static_cast<wchar_t>(decodeOne(utf8, i));
    return out;
  }
}

std::string fromWide(std::wstring_view wide) {
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    std::u16string units(wide.begin(), wide.end());
    return utf16ToUtf8(units);
  } else {
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t w : wide) {
      const auto c = static_cast<char32_t>(w);
      // A 32-bit unit can hold anything; a negative one turns into a huge value here and is caught
      // by the upper bound.
      appendUtf8(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? REPLACEMENT : c);
    }
    return out;
  }
}

// Bytes of non-ASCII characters lie outside A to Z, so UTF-8 passes through unharmed.
std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && toLowerAscii(s.substr(0, prefix.size())) == toLowerAscii(prefix);
}

std::string_view lastComponent(std::string_view path, std::string_view separators) {
  const std::size_t cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string formatByteSize(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1048576;
  // The largest count needs 16 characters, so to_chars cannot run out of room.
  char buffer[64];
  // The unit is chosen before rounding, so 1048575 bytes shows as 1024 KB, not 1.0 MB.
  const bool mebibytes = bytes >= MIB;
  const double value = static_cast<double>(bytes) / (mebibytes ? static_cast<double>(MIB) : 1024.0);
  // to_chars rounds to nearest, ties to even, the same on every platform.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, mebibytes ? 1 : 0);
  return std::string(buffer, result.ptr) + (mebibytes ? " MB" : " KB");
}

}  // namespace vexto::text
