/*
 * Compiles the file that VEXTO_UI_FONT_FILE names into the program and returns its bytes.
 */
#include "main/embedded_font.h"

#include "main/incbin.h"

VEXTO_INCBIN(vexto_ui_font, VEXTO_STR(VEXTO_UI_FONT_FILE))

namespace vexto::app {

std::span<const unsigned char> embeddedUiFont() {
  return vexto_ui_font_bytes();
}

}  // namespace vexto::app
