// libFuzzer target: any bytes as a release manifest and as an entry file. A version found in valid UTF-8 is
// valid UTF-8 itself: a manifest's is trimmed and not empty, an entry file's holds no quote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "detect/version_text.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace text = vexto::text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The probe hands over valid UTF-8 only, but the parsers must not care.
  const auto manifest = vexto::detect::manifestVersion(bytes);
  const auto entry = vexto::detect::entryFileVersion(bytes);
  if (!text::isValidUtf8(bytes)) return 0;
  if (manifest &&
      (!text::isValidUtf8(*manifest) || manifest->empty() || text::trimWhiteSpace(*manifest) != *manifest))
    std::abort();
  if (entry && (!text::isValidUtf8(*entry) || entry->find('\'') != std::string_view::npos)) std::abort();
  return 0;
}
