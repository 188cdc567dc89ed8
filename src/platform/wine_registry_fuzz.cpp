// libFuzzer target: any bytes as a Wine registry file, then the lookups detection makes. A string value found
// reads as UTF-8 text without trailing NULs, and a REG_MULTI_SZ one without any NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "platform/wine_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace platform = vexto::platform;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Half the inputs get the file header for free, so the search spends its time past it.
  if (size > 0 && (data[0] & 1) != 0) text = "WINE REGISTRY Version 2\n" + text.substr(1);
  const platform::WineRegistryFile file(std::move(text));
  for (const char* key : {"K", "k\\L", "Software\\SketchUp\\SketchUp 2024", ""}) {
    for (const char* name : {"", "v", "InstallLocation"}) {
      const auto value = file.value(key, name);
      if (!value) continue;
      const auto string = platform::registryValueText(value->type, value->data);
      if (!string) continue;
      if (!vexto::text::isValidUtf8(*string) || (!string->empty() && string->back() == '\0')) std::abort();
      if (value->type == platform::REGISTRY_MULTI_SZ && string->find('\0') != std::string::npos) std::abort();
    }
  }
  return 0;
}
