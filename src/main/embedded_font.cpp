#include "main/embedded_font.h"

// The assembler copies the font file into read-only data, so the build needs no generated source. The
// read-only section's name and flags differ between ELF and PE; CMake names it (VEXTO_RODATA_SECTION).

#define VEXTO_STR2(...) #__VA_ARGS__
#define VEXTO_STR(...) VEXTO_STR2(__VA_ARGS__)

__asm__(".section " VEXTO_STR(VEXTO_RODATA_SECTION) "\n"
        ".balign 16\n"
        "vexto_ui_font_begin:\n"
        ".incbin \"" VEXTO_STR(VEXTO_UI_FONT_FILE) "\"\n"
        "vexto_ui_font_end:\n"
        ".balign 8\n"
        "vexto_ui_font_size:\n"
        ".quad vexto_ui_font_end - vexto_ui_font_begin\n"
        ".text\n");

extern "C" {
extern const unsigned char vexto_ui_font_begin[] __asm__("vexto_ui_font_begin");
extern const unsigned long long vexto_ui_font_size __asm__("vexto_ui_font_size");
}

namespace vexto::app {

std::span<const unsigned char> embeddedUiFont() {
  return {vexto_ui_font_begin, static_cast<std::size_t>(vexto_ui_font_size)};
}

}  // namespace vexto::app
