// libFuzzer target: any bytes as a Wine registry file, then the lookups detection makes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wine_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Half the inputs get the file header for free, so the search spends its time past it.
  if (size > 0 && (data[0] & 1) != 0) text = "WINE REGISTRY Version 2\n" + text.substr(1);
  const vexto::platform::WineRegistryFile file(std::move(text));
  for (const char* key : {"K", "k\\L", "Software\\SketchUp\\SketchUp 2024", ""}) {
    for (const char* name : {"", "v", "InstallLocation"}) {
      if (const auto value = file.value(key, name))
        (void)vexto::platform::registryValueText(value->type, value->data);
    }
  }
  return 0;
}
