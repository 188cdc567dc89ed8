// libFuzzer target: any bytes as a release manifest and as an entry file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detect/version_text.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The probe hands over valid UTF-8 only, but the parsers must not care.
  (void)vexto::detect::manifestVersion(text);
  (void)vexto::detect::entryFileVersion(text);
  if (vexto::text::isValidUtf8(text)) {
    if (const auto version = vexto::detect::manifestVersion(text)) {
      if (!vexto::text::isValidUtf8(*version) || version->empty()) __builtin_trap();
    }
  }
  return 0;
}
