#pragma once
// The UI font compiled into the program (DejaVu Sans from Debian's fonts-dejavu-core, chosen at build time).

#include <span>

namespace vexto::app {

std::span<const unsigned char> embeddedUiFont();

}  // namespace vexto::app
